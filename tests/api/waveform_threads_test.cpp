// Tagged outputs written on several threads: the same bytes as on one,
// the same refusal of a value without a code, and the same written
// figures through Write_Measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "oskel/quality.hpp"
#include "oskel/waveform_io.hpp"
#include "tests/test_support.h"

namespace {

namespace api = oskel::api;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;

// The file without its DATE tag, the one part that names the moment.
std::string Dateless(std::string bytes) {
    const size_t date = bytes.find("{DATE:");
    if (date != std::string::npos) bytes.erase(date, bytes.find('}', date) + 1 - date);
    return bytes;
}

TEST(TaggedOutputThreads, EveryThreadCountWritesTheSameBytesAndRefusesTheSameSample) {
    // Long enough for 8 ranges of at least 65536 samples.
    constexpr size_t n = 600000;
    std::vector<double> i(n), q(n);
    for (size_t k = 0; k < n; ++k) {
        i[k] = std::cos(0.001 * static_cast<double>(k * k % 100003)) * (1.0 + 1e-6 * static_cast<double>(k % 977));
        q[k] = std::sin(0.37 * static_cast<double>(k));
    }
    const Scratch_Dir dir;
    api::Write_Options o;
    o.format = api::File_Format::Tagged;
    o.tagged.sampling_freq = 10e6;
    o.tagged.marker1_mode = 1;
    o.tagged.marker1_segment1 = 100;
    o.tagged.marker1_segment2 = 50;
    std::string first;
    api::Written_Waveform first_written;
    for (const int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        const std::string path = dir.File("t" + std::to_string(threads) + ".wv");
        api::Written_Waveform w;
        ASSERT_FALSE(api::Write_Measured(path, o, i, q, api::Int16_Scaling{}, &w));
        const std::string bytes = Dateless(Read_Bytes(path));
        ASSERT_TRUE(w.quantisation_evm_percent.has_value());
        // Read back on as many threads: each sample is its word's code less
        // the zero code, decoded here from the bytes.
        const size_t data = bytes.find(';', bytes.find("{WAVEDATA:")) + 1;
        ASSERT_EQ(w.i.size(), n);
        ASSERT_EQ(w.q.size(), n);
        for (size_t k = 0; k < n; k += 997) {
            for (int part = 0; part < 2; ++part) {
                uint32_t word = 0;
                for (int b = 3; b >= 0; --b) {
                    word = word << 8 | static_cast<unsigned char>(bytes[data + 8 * k + 4 * part + b]);
                }
                const double expected = static_cast<double>(word & 0x3FFF) - 8191.0;
                ASSERT_EQ(part == 0 ? w.i[k] : w.q[k], expected) << k;
            }
        }
        if (threads == 1) {
            ASSERT_GT(bytes.size(), 8 * n);
            first = bytes;
            first_written = w;
            continue;
        }
        EXPECT_TRUE(bytes == first);
        EXPECT_EQ(w.i, first_written.i);
        EXPECT_EQ(w.q, first_written.q);
        EXPECT_EQ(*w.quantisation_evm_percent, *first_written.quantisation_evm_percent);
    }
    // Two values without a code, far apart: the first is named, and no
    // file is left, whichever thread meets either.
    std::vector<double> bad = i;
    bad[n - 7] = std::numeric_limits<double>::infinity();
    bad[300001] = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t threads : {1, 8}) {
        o.threads = threads;
        const std::string path = dir.File("bad.wv");
        const api::Error e = api::Write_Waveform(path, o, bad, q);
        EXPECT_EQ(e.kind, api::Error_Kind::Format) << threads;
        EXPECT_NE(e.message.find("sample 300001 is not finite"), std::string::npos) << e.message;
        EXPECT_TRUE(Read_Bytes(path).empty()) << threads;
    }
}

}  // namespace
