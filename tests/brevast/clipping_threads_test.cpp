// The clipping job through libbrevast.so with OSKEL_THREADS set to several
// counts before each call: output files and CCDF arrays are the same bytes
// whatever the count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "oskel/brevast.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel_test::Data_Tag;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Long enough for every pass to be split (ranges of tens of thousands of
// samples): a dozen carriers off centre, 14-bit codes.
std::string Multi_Carrier_Input(int n) {
    std::vector<uint32_t> words;
    words.reserve(2 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        double i = 0, q = 0;
        for (int c = 0; c < 12; ++c) {
            const double a = 2 * std::numbers::pi * (0.01 + 0.0071 * c) * k + 2.39996 * c * c;
            i += std::cos(a);
            q += std::sin(a);
        }
        words.push_back(static_cast<uint32_t>(8192 + std::lround(600 * i)));
        words.push_back(static_cast<uint32_t>(8192 + std::lround(600 * q)));
    }
    return "{SAMPLINGFREQ:1e7}" + Data_Tag(words);
}

// The file without its date tag, the one part that depends on the clock.
std::string Without_Date(std::string bytes) {
    const size_t at = bytes.find("{DATE:");
    if (at != std::string::npos) bytes.erase(at, bytes.find('}', at) + 1 - at);
    return bytes;
}

struct Result {
    int32_t status = -1;
    std::string file;
    double probability[CCDF_BINS] = {};
    double level[CCDF_BINS] = {};
};

TEST(ClippingThreads, EveryThreadCountWritesTheSameBytes) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.wv");
    Write_Bytes(in, Multi_Carrier_Input(200000));
    struct Case {
        const char* name;
        int32_t output_format, if_output;
    };
    const Case cases[] = {{"tagged", 0, 0}, {"text at IF", 1, 1}};
    const char* old = std::getenv("OSKEL_THREADS");
    const std::string saved = old != nullptr ? old : "";
    for (const Case& c : cases) {
        std::vector<Result> results;
        for (const char* threads : {"1", "2", "3", "8"}) {
            setenv("OSKEL_THREADS", threads, 1);
            Clipping_Settings s{};
            s.Sampling_Freq = 1e7;
            s.Clip_Ratio = 0.75;
            s.Band_Lower = 0.5e6;
            s.Band_Upper = 1.4e6;  // centred at 0.95 MHz: both shifts run
            s.Clip_Mode = 1;
            s.IF_Output = c.if_output;
            s.IF_Freq = 2e6;
            const std::string out = dir.File(std::string("out-") + threads + (c.output_format == 0 ? ".wv" : ".txt"));
            Result r;
            r.status = Oskel_Clipping_Tool(&s, r.probability, r.level, 0, c.output_format, in.c_str(), out.c_str());
            r.file = Without_Date(Read_Bytes(out));
            results.push_back(r);
        }
        ASSERT_EQ(results[0].status, 0) << c.name;
        ASSERT_GT(results[0].file.size(), 200000u) << c.name;
        for (size_t t = 1; t < results.size(); ++t) {
            EXPECT_EQ(results[t].status, 0) << c.name;
            EXPECT_TRUE(results[t].file == results[0].file) << c.name << ", thread count #" << t;
            EXPECT_EQ(std::memcmp(results[t].probability, results[0].probability, sizeof results[0].probability), 0);
            EXPECT_EQ(std::memcmp(results[t].level, results[0].level, sizeof results[0].level), 0);
        }
    }
    if (old != nullptr) {
        setenv("OSKEL_THREADS", saved.c_str(), 1);
    } else {
        unsetenv("OSKEL_THREADS");
    }
}

}  // namespace
