// Tagged outputs written on several threads: the same bytes as on one,
// the same refusal of a value without a code, and the same written
// figures through Write_Measured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "brevast/sample_quantisation.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/tagged_waveform_writer.h"
#include "brevast/waveform_statistics.h"
#include "oskel/quality.hpp"
#include "oskel/thread_pool.hpp"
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

// A test waveform of n samples (a chirp-like in-phase part with a slow
// ripple, a sine in quadrature) and the options of a tagged file at 10 MHz.
api::Write_Options Tagged_Test(size_t n, std::vector<double>* i, std::vector<double>* q) {
    i->resize(n);
    q->resize(n);
    for (size_t k = 0; k < n; ++k) {
        (*i)[k] = std::cos(0.001 * static_cast<double>(k * k % 100003)) * (1.0 + 1e-6 * static_cast<double>(k % 977));
        (*q)[k] = std::sin(0.37 * static_cast<double>(k));
    }
    api::Write_Options o;
    o.format = api::File_Format::Tagged;
    o.tagged.sampling_freq = 10e6;
    return o;
}

// The file the export's steps make of the same samples: PAPR and peaks,
// 14-bit codes on the larger peak, its writer; without its DATE tag.
std::string Export_File(const std::string& path, const std::vector<double>& i, const std::vector<double>& q,
                        const api::Tagged_Output& t) {
    const auto n = static_cast<int32_t>(i.size());
    double papr_i = 0.0, papr_q = 0.0, papr_complex = 0.0, peak_i = 0.0, peak_q = 0.0;
    oskel::Measure_PAPR_And_Peaks(n, i.data(), q.data(), &papr_i, &papr_q, &papr_complex, &peak_i, &peak_q);
    const double peak = peak_i > peak_q ? peak_i : peak_q;
    std::vector<double> values_i = i, values_q = q;
    std::vector<int32_t> codes_i(i.size()), codes_q(i.size());
    EXPECT_EQ(oskel::Quantise_Samples(values_i.data(), codes_i.data(), n, peak, oskel::QUANT_BITS), 0);
    EXPECT_EQ(oskel::Quantise_Samples(values_q.data(), codes_q.data(), n, peak, oskel::QUANT_BITS), 0);
    int32_t m1[3], m2[3];
    oskel::Marker_Segments(t.marker1_mode, t.marker1_segment1, t.marker1_segment2, n, m1);
    oskel::Marker_Segments(t.marker2_mode, t.marker2_segment1, t.marker2_segment2, n, m2);
    EXPECT_EQ(oskel::Write_Waveform_File(path.c_str(), codes_i.data(), codes_q.data(), papr_i, papr_q, papr_complex,
                                         t.sampling_freq, n, m1[0], m1[1], m1[2], t.marker1_mode, m2[0], m2[1], m2[2],
                                         t.marker2_mode),
              0);
    return Dateless(Read_Bytes(path));
}

TEST(TaggedOutputThreads, EveryThreadCountWritesTheExportsBytesAndReadsThemBack) {
    // Long enough for 8 ranges of at least 65536 samples; one length odd
    // and prime to every thread count, so no range ends evenly.
    for (const size_t n : {size_t{600000}, size_t{262147}}) {
        SCOPED_TRACE(n);
        std::vector<double> i, q;
        const Scratch_Dir dir;
        api::Write_Options o = Tagged_Test(n, &i, &q);
        o.tagged.marker1_mode = 1;
        o.tagged.marker1_segment1 = 100;
        o.tagged.marker1_segment2 = 50;
        const std::string first = Export_File(dir.File("export.wv"), i, q, o.tagged);
        // The samples as the export's reader gives them, for the read-back.
        std::vector<double> read_i(n), read_q(n);
        int32_t read_count = -1;
        ASSERT_EQ(
            oskel::Read_Waveform_Data(dir.File("export.wv").c_str(), read_i.data(), read_q.data(), n, &read_count), 0);
        ASSERT_EQ(read_count, static_cast<int32_t>(n));
        api::Written_Waveform first_written;
        for (const int32_t threads : {1, 2, 3, 4, 8}) {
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
            // Every sample as the export's reader reads it, moved by one to
            // the middle of its code's interval.
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(w.i[k], read_i[k] + 1.0) << k;
                ASSERT_EQ(w.q[k], read_q[k] + 1.0) << k;
            }
            EXPECT_TRUE(bytes == first);
            if (threads == 1) {
                first_written = w;
                continue;
            }
            EXPECT_EQ(*w.quantisation_evm_percent, *first_written.quantisation_evm_percent);
        }
    }
}

TEST(TaggedOutputThreads, APipeReadsOnThreadsAsTheFileDoes) {
    // A pipe is read whole into memory first, then unpacked in ranges from
    // there; an odd length leaves every range uneven.
    constexpr size_t n = 262147;
    std::vector<double> i, q;
    const Scratch_Dir dir;
    const api::Write_Options o = Tagged_Test(n, &i, &q);
    const std::string file = dir.File("w.wv"), pipe = dir.File("pipe");
    ASSERT_FALSE(api::Write_Waveform(file, o, i, q));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    api::Read_Options r;
    r.format = api::File_Format::Tagged;
    api::Waveform from_file, from_pipe;
    r.threads = 1;
    ASSERT_FALSE(api::Read_Waveform(file, r, &from_file));
    std::thread feeder([&] { oskel_test::Write_Bytes(pipe, Read_Bytes(file)); });
    r.threads = 8;
    const api::Error e = api::Read_Waveform(pipe, r, &from_pipe);
    feeder.join();
    ASSERT_FALSE(e) << e.message;
    ASSERT_EQ(from_file.i.size(), n);
    EXPECT_EQ(from_pipe.i, from_file.i);
    EXPECT_EQ(from_pipe.q, from_file.q);
    EXPECT_EQ(from_pipe.sampling_freq, from_file.sampling_freq);
}

TEST(TaggedOutputThreads, EveryThreadCountRefusesTheSameSample) {
    constexpr size_t n = 600000;
    std::vector<double> i, q;
    const Scratch_Dir dir;
    api::Write_Options o = Tagged_Test(n, &i, &q);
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

TEST(TaggedOutputThreads, WrittenSamplesAreWhatTheFileReadsBackAs) {
    // The written samples come from the records in memory, not from reading
    // the file: each must equal what Read_Waveform makes of the file, for
    // lengths below, at and across the thread ranges, with markers or none.
    struct Case {
        size_t n;
        int32_t threads;
        int32_t marker1_mode;
    };
    const Case cases[] = {{1, 1, 0}, {17, 8, 1}, {4096, 3, 2}, {262147, 1, 0}, {262147, 8, 1}, {600000, 5, 0}};
    const Scratch_Dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " samples, " << c.threads << " threads");
        std::vector<double> i, q;
        api::Write_Options o = Tagged_Test(c.n, &i, &q);
        // Values at both ends of the scale and at zero, where a code's
        // interval is easiest to get wrong by one.
        i[0] = -1.0;
        q[0] = c.n > 1 ? 0.0 : 1.0;
        o.threads = c.threads;
        o.tagged.marker1_mode = c.marker1_mode;
        const std::string path = dir.File("w.wv");
        api::Written_Waveform w;
        const api::Error e = api::Write_Measured(path, o, i, q, api::Int16_Scaling{}, &w);
        ASSERT_FALSE(e) << e.message;
        api::Read_Options r;
        r.format = api::File_Format::Tagged;
        api::Waveform back;
        ASSERT_FALSE(api::Read_Waveform(path, r, &back));
        EXPECT_TRUE(w.i == back.i);
        EXPECT_TRUE(w.q == back.q);
        EXPECT_EQ(w.basis, "the output as written (its 14-bit codes)");
        // The quantisation's EVM is measured on those samples.
        api::Evm_Figures evm;
        if (!api::Measure_Evm(i, q, back.i, back.q, &evm) && evm.defined) {
            ASSERT_TRUE(w.quantisation_evm_percent.has_value());
            EXPECT_EQ(*w.quantisation_evm_percent, evm.rms_percent);
        }
    }
}

TEST(TaggedOutputThreads, AFailedWriteGivesNoWrittenSamples) {
    constexpr size_t n = 300000;
    std::vector<double> i, q;
    const Scratch_Dir dir;
    api::Write_Options o = Tagged_Test(n, &i, &q);
    i[123457] = std::numeric_limits<double>::quiet_NaN();
    for (const int32_t threads : {1, 8}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        api::Written_Waveform w;
        w.i.assign(3, 1.0);
        EXPECT_EQ(api::Write_Measured(dir.File("bad.wv"), o, i, q, api::Int16_Scaling{}, &w).kind,
                  api::Error_Kind::Format);
        EXPECT_TRUE(w.i.empty());
        EXPECT_TRUE(w.q.empty());
        EXPECT_TRUE(Read_Bytes(dir.File("bad.wv")).empty());
    }
}

TEST(TaggedOutputThreads, ACopyOnThreadsWritesTheSameBytesAndNamesTheSameSample) {
    // A tagged input copied on one thread and on eight: the same bytes; a
    // value without a code named as one thread names it, the in-phase
    // part before the quadrature, whichever range meets it first.
    constexpr size_t n = 300007;
    std::vector<double> i, q;
    const Scratch_Dir dir;
    api::Write_Options o = Tagged_Test(n, &i, &q);
    ASSERT_FALSE(api::Write_Waveform(dir.File("in.wv"), o, i, q));
    api::Waveform wave;
    api::Tagged_Header header;
    ASSERT_FALSE(api::Read_Waveform(dir.File("in.wv"), {}, &wave, &header));
    std::string first;
    for (const int32_t threads : {1, 8}) {
        o.threads = threads;
        ASSERT_FALSE(api::Write_Tagged_Copy(dir.File("copy.wv"), o, wave, header)) << threads;
        const std::string bytes = Dateless(Read_Bytes(dir.File("copy.wv")));
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << threads;
    }
    EXPECT_TRUE(first == Dateless(Read_Bytes(dir.File("in.wv"))));
    struct Bad {
        bool in_phase;
        size_t at;
    };
    struct Case {
        std::vector<Bad> bad;
        size_t named;
    };
    const Case cases[] = {{{{false, 5}, {true, 299999}}, 299999},
                          {{{false, 250000}, {false, 7}}, 7},
                          {{{true, 70000}, {true, 200000}, {false, 0}}, 70000}};
    for (const Case& c : cases) {
        api::Waveform bad = wave;
        for (const Bad& b : c.bad) (b.in_phase ? bad.i : bad.q)[b.at] = 0.5;
        for (const int32_t threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << "named " << c.named << ", " << threads << " threads");
            o.threads = threads;
            const api::Error e = api::Write_Tagged_Copy(dir.File("bad.wv"), o, bad, header);
            EXPECT_EQ(e.kind, api::Error_Kind::Format);
            EXPECT_NE(e.message.find("sample " + std::to_string(c.named) + " is not"), std::string::npos) << e.message;
            EXPECT_TRUE(Read_Bytes(dir.File("bad.wv")).empty());
        }
    }
}

TEST(WaveformIoThreads, CountsOutsideTheRangeAreRefusedBeforeAnyFile) {
    // Read and write take the same range as the quality figures: 1 ... 64,
    // anything else refused with the field named, nothing read or written.
    std::vector<double> i, q;
    const Scratch_Dir dir;
    api::Write_Options o = Tagged_Test(1000, &i, &q);
    const std::string source = dir.File("source.wv");
    ASSERT_FALSE(api::Write_Waveform(source, o, i, q));
    api::Read_Options r;
    api::Waveform wave;
    api::Tagged_Header header;
    ASSERT_FALSE(api::Read_Waveform(source, r, &wave, &header));
    for (const int32_t threads : {0, -3, api::IO_MAX_THREADS + 1, 1000}) {
        SCOPED_TRACE(threads);
        o.threads = threads;
        r.threads = threads;
        const std::string target = dir.File("out.wv");
        api::Written_Waveform w;
        api::Waveform read;
        const api::Error errors[] = {api::Write_Waveform(target, o, i, q),
                                     api::Write_Measured(target, o, i, q, api::Int16_Scaling{}, &w),
                                     api::Write_Tagged_Copy(target, o, wave, header),
                                     api::Read_Waveform(source, r, &read)};
        for (const api::Error& e : errors) {
            EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting) << e.message;
            EXPECT_EQ(e.field(), "threads");
        }
        EXPECT_TRUE(Read_Bytes(target).empty());
        EXPECT_TRUE(read.i.empty());
    }
    for (const int32_t threads : {1, api::IO_MAX_THREADS}) {
        o.threads = threads;
        r.threads = threads;
        api::Waveform read;
        EXPECT_FALSE(api::Write_Waveform(dir.File("ok.wv"), o, i, q)) << threads;
        EXPECT_FALSE(api::Read_Waveform(source, r, &read)) << threads;
    }
}

TEST(WaveformIoThreads, ALentPoolGivesWhatThreadsStartedForTheCallGive) {
    // One pool lent to a write, a read and the figures, as the tool lends
    // it: the bytes, samples and figures of threads started per call.
    std::unique_ptr<api::Thread_Pool> pool;
    for (const int32_t threads : {0, api::POOL_MAX_THREADS + 1}) {
        const api::Error e = api::Thread_Pool::Start(threads, &pool);
        EXPECT_EQ(e.kind, api::Error_Kind::Bad_Setting) << threads;
        EXPECT_EQ(e.field(), "threads");
        EXPECT_FALSE(pool);
    }
    ASSERT_FALSE(api::Thread_Pool::Start(8, &pool));
    ASSERT_EQ(pool->threads(), 8);
    constexpr size_t n = 262147;
    std::vector<double> i, q;
    const Scratch_Dir dir;
    api::Write_Options own = Tagged_Test(n, &i, &q);
    own.threads = 8;
    api::Write_Options lent = own;
    lent.threads = 0;  // not used with a pool
    lent.pool = pool.get();
    api::Written_Waveform w_own, w_lent;
    ASSERT_FALSE(api::Write_Measured(dir.File("own.wv"), own, i, q, api::Int16_Scaling{}, &w_own));
    ASSERT_FALSE(api::Write_Measured(dir.File("lent.wv"), lent, i, q, api::Int16_Scaling{}, &w_lent));
    EXPECT_TRUE(Dateless(Read_Bytes(dir.File("own.wv"))) == Dateless(Read_Bytes(dir.File("lent.wv"))));
    EXPECT_TRUE(w_own.i == w_lent.i && w_own.q == w_lent.q);
    EXPECT_EQ(w_own.quantisation_evm_percent, w_lent.quantisation_evm_percent);
    api::Read_Options r_own, r_lent;
    r_own.threads = 8;
    r_lent.threads = 0;
    r_lent.pool = pool.get();
    api::Waveform back_own, back_lent;
    ASSERT_FALSE(api::Read_Waveform(dir.File("own.wv"), r_own, &back_own));
    ASSERT_FALSE(api::Read_Waveform(dir.File("own.wv"), r_lent, &back_lent));
    EXPECT_TRUE(back_own.i == back_lent.i && back_own.q == back_lent.q);
    api::Quality_Options qo;
    qo.sampling_freq = 10e6;
    qo.channels = {{0.0, 2e6}};
    qo.threads = 8;
    api::Quality q_own, q_lent;
    ASSERT_FALSE(api::Measure_Quality(i, q, w_own.i, w_own.q, qo, &q_own));
    qo.threads = 0;
    qo.pool = pool.get();
    ASSERT_FALSE(api::Measure_Quality(i, q, w_own.i, w_own.q, qo, &q_lent));
    EXPECT_EQ(q_own.evm.rms_percent, q_lent.evm.rms_percent);
    EXPECT_EQ(q_own.output.level_1e4_db, q_lent.output.level_1e4_db);
    EXPECT_EQ(q_own.in_band_evm_percent, q_lent.in_band_evm_percent);
    EXPECT_TRUE(q_own.output_psd.density == q_lent.output_psd.density);
    EXPECT_TRUE(q_own.output_ccdf.probability == q_lent.output_ccdf.probability);
}

}  // namespace
