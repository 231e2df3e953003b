// Oskel_Clipping_Tool and Oskel_Clipping_Filecheck through libbrevast.so,
// called exactly as a host calls them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "oskel/brevast.h"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel_test::Data_Tag;
using oskel_test::Exists;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Bandwidth_Ratio, the markers and IF_Output start at zero, which means a ratio derived from the
// band edges, no markers and no IF shift. The band is centred on zero; tests of the filter switch
// Clip_Mode to 1 themselves.
Clipping_Settings Mode0(double ratio) {
    Clipping_Settings s{};
    s.Sampling_Freq = 10e6;
    s.Clip_Ratio = ratio;
    s.Band_Upper = 1e6;
    s.Band_Lower = -1e6;
    s.Clip_Mode = 0;
    return s;
}

// Both arrays sit in one struct of doubles without padding, so a single memcmp can compare the two
// results of a job.
struct Host_Arrays {
    double probability[CCDF_BINS];
    double level[CCDF_BINS];
};

// The input path names no file, yet the flag word comes back and not CLIP_STATUS_FILE: the
// settings are checked before the input is opened.
TEST(ClippingTool, RejectedSettingsReturnTheFlagWordAndReadNothing) {
    Scratch_Dir dir;
    Clipping_Settings s = Mode0(0.5);
    s.Clip_Mode = 3;
    s.Sample_Count = 77;
    const Clipping_Settings before = s;
    Host_Arrays host{};
    const std::string out = dir.File("out.txt");
    EXPECT_EQ(
        static_cast<uint32_t>(Oskel_Clipping_Tool(&s, host.probability, host.level, 0, 2, "missing", out.c_str())),
        0x80000000u | 0x002u | 0x020u | 0x100u);
    // The whole record is compared, so a rejected job must leave even the Sample_Count of 77 and
    // the underived Bandwidth_Ratio as the caller set them.
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_FALSE(Exists(out));
}

TEST(ClippingTool, TextJobWithRatioOneReproducesTheInput) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    std::string text;
    for (int k = 0; k < 200; ++k) {
        char line[80];
        // The comparison at the end is byte for byte, so this format must match the one the tool
        // writes. Eleven significant digits survive the way through a double and back, and ratio
        // 1.0 cuts nothing off the envelope.
        std::snprintf(line, sizeof line, "%.10e,%.10e\n", std::cos(0.1 * k), std::sin(0.3 * k) * 0.5);
        text += line;
    }
    Write_Bytes(in, text);
    Clipping_Settings s = Mode0(1.0);
    Host_Arrays host{};
    const int32_t status = Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.Sample_Count, 200);
    EXPECT_EQ(Read_Bytes(out), text);
}

// The same status covers three places of failure: opening the input, opening the output and
// writing to it. Sample_Count tells the first from the second.
TEST(ClippingTool, UnreadableInputAndUnwritableOutputAre100) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    Write_Bytes(in, "1,0\n0,1\n-1,0\n0,-1\n");
    Host_Arrays host{};
    Clipping_Settings s = Mode0(1.0);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, dir.File("missing.txt").c_str(),
                                  dir.File("out.txt").c_str()),
              CLIP_STATUS_FILE);
    EXPECT_FALSE(Exists(dir.File("out.txt")));
    s = Mode0(1.0);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), "/nonexistent-dir/out.txt"),
              CLIP_STATUS_FILE);
    // The input had been read by the time the output failed to open, so its four samples are
    // already in the record.
    EXPECT_EQ(s.Sample_Count, 4);
    s = Mode0(1.0);
    // On Linux /dev/full can be opened but refuses the bytes written to it, so this reaches the
    // errors of writing or closing, which a check of the open alone would miss.
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), "/dev/full"), CLIP_STATUS_FILE);
}

// A tagged input of n samples: a slowly turning phasor of varying size.
std::string Tagged_Input(int n) {
    // The size swings between 600 and 5400, so the codes stay between 2792 and 13592, positive and
    // within 14 bits. For k = 0 the pair is 11192 and 8192, where 8192 stands for zero.
    std::vector<uint32_t> words;
    for (int k = 0; k < n; ++k) {
        const double a = 3000.0 * (1.0 + 0.8 * std::sin(0.05 * k));
        words.push_back(static_cast<uint32_t>(8192 + std::lround(a * std::cos(0.3 * k))));
        words.push_back(static_cast<uint32_t>(8192 + std::lround(a * std::sin(0.3 * k))));
    }
    return "{SAMPLINGFREQ:1e6}" + Data_Tag(words);
}

struct File_Report {
    double fs = -1;
    int32_t m[8] = {};
    int32_t count = -1;
    int32_t status = 99;
};

// Reads a tagged output back through the library's own header check, with clear_only at 0 so that
// the file is really read.
File_Report Check_File(const std::string& path) {
    File_Report r;
    r.status = Oskel_Clipping_Filecheck(&r.fs, &r.m[0], &r.m[1], &r.m[2], &r.m[3], &r.m[4], &r.m[5], &r.m[6], &r.m[7],
                                        &r.count, 0, path.c_str());
    return r;
}

// Input and settings disagree about the sampling frequency on purpose: the input says 1e6 and the
// record 153.6e6, and it is the record's value that must appear in the output header.
TEST(ClippingTool, TaggedJobWritesHeaderMarkersAndCcdf) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.wv");
    const std::string out = dir.File("out.wv");
    Write_Bytes(in, Tagged_Input(1000));
    Clipping_Settings s = Mode0(0.8);
    s.Sampling_Freq = 153.6e6;
    s.Marker1_Mode = 1;
    s.Marker1_Segment1 = 101;
    s.Marker1_Segment2 = 50;
    s.Marker2_Mode = 2;
    s.Marker2_Segment1 = -3;
    s.Marker2_Segment2 = 7;
    Host_Arrays host{};
    ASSERT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 0, 0, in.c_str(), out.c_str()), 0);
    EXPECT_EQ(s.Sample_Count, 1000);
    // Twice the sampling frequency over the width of the band, rounded down: 2 * 153.6 / 2 is
    // 153.6, which gives 153.
    EXPECT_EQ(s.Bandwidth_Ratio, 153) << "derived from the band edges even in mode 0";
    const File_Report r = Check_File(out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.fs, 153.6e6);
    EXPECT_EQ(r.count, 1000);
    // Positive odd segments come out one lower, 101 as 100 and 7 as 6, while -3 stands. The third
    // value fills up to the sample count: 1000 - 100 - 50 is 850 and 1000 + 3 - 6 is 997.
    const int32_t expected[8] = {100, 50, 850, 1, -3, 6, 997, 2};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(r.m[k], expected[k]) << k;
    // A complementary distribution cannot rise with the level, though neighbouring bins may be
    // equal; the levels themselves must strictly increase.
    for (int b = 1; b < CCDF_BINS; ++b) {
        EXPECT_LE(host.probability[b], host.probability[b - 1]);
        EXPECT_GT(host.level[b], host.level[b - 1]);
    }
    EXPECT_GT(host.probability[CCDF_BINS - 1], 0.0);
    const std::string bytes = Read_Bytes(out);
    const size_t data = bytes.find("{WAVEDATA:8000;");
    ASSERT_NE(data, std::string::npos);
    // The opening of the tag takes 15 bytes, 1000 samples of two 4-byte words take 8000, and the
    // closing brace is the last byte of the file. A trailing byte or a wrong length would break
    // the sum.
    EXPECT_EQ(bytes.size() - data, 15u + 8000u + 1u);
}

TEST(ClippingTool, ATaggedInputGivesWhatItsSamplesGiveAsText) {
    // The tagged file's records are read as they are and unpacked as the
    // engine goes; its samples (code less 8192) as text go through arrays
    // of reals. Odd lengths of several blocks, turned and not.
    struct Case {
        const char* name;
        int n;
        int32_t mode;
        double lower, upper;
    };
    // A band off centre in mode 1 makes the tool turn the signal before the filter and back after
    // it; a centred one needs no turn. The odd lengths leave a remainder at the end of the last
    // block, where an error in splitting would show.
    const Case cases[] = {
        {"mode 1, band off centre", 20001, 1, 1e5, 2.9e5},
        {"mode 1, band centred", 20001, 1, -1e5, 1e5},
        {"mode 1, band off centre, one block", 1001, 1, -3e5, -1e5},
        {"mode 0", 9999, 0, 1e5, 3e5},
    };
    Scratch_Dir dir;
    for (const Case& c : cases) {
        const std::string tagged = Tagged_Input(c.n);
        std::string text;
        const size_t section = tagged.find("WAVEDATA:");
        for (size_t at = tagged.find(';', section) + 1, k = 0; k < static_cast<size_t>(c.n); ++k, at += 8) {
            uint32_t words[2];
            // The payload starts wherever the header ends, so it need not be aligned for uint32_t;
            // copying the eight bytes of a sample avoids a misaligned read.
            std::memcpy(words, tagged.data() + at, sizeof words);
            // The cast must come before the subtraction: code 2792 has to become -5400, and in
            // unsigned arithmetic it would wrap to a huge positive number.
            text += std::to_string(static_cast<int32_t>(words[0]) - 8192) + "," +
                    std::to_string(static_cast<int32_t>(words[1]) - 8192) + "\n";
        }
        const std::string in_tagged = dir.File("in.wv"), in_text = dir.File("in.txt");
        Write_Bytes(in_tagged, tagged);
        Write_Bytes(in_text, text);
        std::string outputs[2];
        Host_Arrays host[2] = {};
        // The loop variable is both the input format passed to the tool, 0 for tagged and 1 for
        // text, and the index of the results. Both runs write to the same output path, so the
        // bytes are fetched before the next run.
        for (int32_t format = 0; format < 2; ++format) {
            Clipping_Settings s = Mode0(0.8);
            s.Clip_Mode = c.mode;
            s.Band_Lower = c.lower;
            s.Band_Upper = c.upper;
            const std::string out = dir.File("out.wv");
            ASSERT_EQ(Oskel_Clipping_Tool(&s, host[format].probability, host[format].level, format, 0,
                                          (format == 0 ? in_tagged : in_text).c_str(), out.c_str()),
                      0)
                << c.name << ", format " << format;
            ASSERT_EQ(s.Sample_Count, c.n) << c.name;
            outputs[format] = Read_Bytes(out);
        }
        // The DATE tag aside.
        const auto data = [](const std::string& bytes) { return bytes.substr(bytes.find("{PAPR:")); };
        EXPECT_EQ(data(outputs[0]), data(outputs[1])) << c.name;
        // Exact equality, not a tolerance: both ways of reading must lead to the same sums in the
        // same order.
        EXPECT_EQ(std::memcmp(&host[0], &host[1], sizeof host[0]), 0) << c.name;
    }
}

// The seed is what Sample_Count holds before the call. It tells a count the tool took from the
// file from one that merely stood in the record, and in none of these cases may an output file
// appear.
TEST(ClippingTool, CountProblemsAreRefusedBeforeAllocation) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.wv");
    const std::string out = dir.File("out.wv");
    Host_Arrays host{};
    struct Case {
        const char* name;
        std::string file;
        int32_t seed, status, count_after;
    };
    // An empty section is a valid count of 0 and overwrites the 9, so it is too short and no file
    // error. A byte count of -16 is not accepted and leaves the 9. The unclosed and the doubled
    // section hold one sample each time, so the count becomes 1 although the job is refused.
    const Case cases[] = {
        {"negative seed stands", "{COMMENT:no data}", -5, CLIP_STATUS_FILE, -5},
        {"empty waveform", Data_Tag({}), 9, CLIP_STATUS_TOO_SHORT, 0},
        {"invalid byte count", Data_Tag("-16", {1, 2}), 9, CLIP_STATUS_FILE, 9},
        {"two data sections", Data_Tag({1, 2}) + Data_Tag({3, 4}), 9, CLIP_STATUS_FILE, 1},
        {"unclosed data", Data_Tag("8", {1, 2}, false), 9, CLIP_STATUS_FILE, 1},
        // A seed that stands is no waveform: nothing is made of zeros.
        {"no data section, positive seed", "{SAMPLINGFREQ:1e6}{COMMENT:no data}", 1000, CLIP_STATUS_FILE, 1000},
        {"no data section, zero seed", "{SAMPLINGFREQ:1e6}", 0, CLIP_STATUS_FILE, 0},
        {"cut before the data tag", "{SAMPLINGFREQ:1e6}{WAVEDA", 100000, CLIP_STATUS_FILE, 100000},
    };
    for (const Case& c : cases) {
        Write_Bytes(in, c.file);
        Clipping_Settings s = Mode0(1.0);
        s.Sample_Count = c.seed;
        EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 0, 0, in.c_str(), out.c_str()), c.status)
            << c.name;
        EXPECT_EQ(s.Sample_Count, c.count_after) << c.name;
        EXPECT_FALSE(Exists(out)) << c.name;
    }
}

// Two samples are far fewer than the sizes the other tests use. The job must still succeed with
// its CCDF, and the header must carry the true count of 2.
TEST(ClippingTool, ShortWaveformsDoNotOverrunTheCcdfScratch) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.wv");
    Write_Bytes(in, "1,0\n0,0.5\n");
    Clipping_Settings s = Mode0(0.9);
    Host_Arrays host{};
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 0, in.c_str(), out.c_str()), 0);
    EXPECT_EQ(Check_File(out).count, 2);
}

// A waveform of zeros has no power to relate levels to, so the CCDF fails while the samples
// themselves can still be written. The caller gets both the status and the file.
TEST(ClippingTool, CcdfFailureStillWritesTheOutput) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    Write_Bytes(in, "0,0\n0,0\n0,0\n");
    Clipping_Settings s = Mode0(1.0);
    Host_Arrays host{};
    host.probability[0] = -7.0;
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str()), CLIP_STATUS_CCDF);
    EXPECT_TRUE(Exists(out));
    // The marker value of -7 is still there, so a failed CCDF leaves at least the start of the
    // caller's array unwritten.
    EXPECT_EQ(host.probability[0], -7.0);
    const std::string tagged = dir.File("out.wv");
    // The record goes in again as the first call left it, with its count and derived ratio filled
    // in; that must not change the outcome.
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 0, in.c_str(), tagged.c_str()),
              CLIP_STATUS_CCDF);
    EXPECT_EQ(Check_File(tagged).count, 3);
}

// Text I/Q input of a multi-carrier signal: carriers at the given
// frequencies (Hz) with scattered phases.
std::string Carriers_Text(int n, double fs, const std::vector<double>& freqs, double amplitude = 1.0) {
    std::string text;
    for (int k = 0; k < n; ++k) {
        std::complex<double> x = 0;
        for (size_t c = 0; c < freqs.size(); ++c) {
            x += std::polar(amplitude, 2 * std::numbers::pi * freqs[c] / fs * k + 2.39996 * c * c);
        }
        char line[80];
        // Sixteen significant digits keep the rounding of the text near the precision of a double,
        // so comparisons with a tolerance of 1e-9 are not disturbed by it.
        std::snprintf(line, sizeof line, "%.15e,%.15e\n", x.real(), x.imag());
        text += line;
    }
    return text;
}

// A file that cannot be opened gives an empty vector, and reading stops at the first line that is
// not a pair. Tests that index into the result must therefore check its size first.
std::vector<std::complex<double>> Read_Text_Pairs(const std::string& path) {
    std::vector<std::complex<double>> v;
    std::FILE* f = std::fopen(path.c_str(), "r");
    double i = 0, q = 0;
    while (f != nullptr && std::fscanf(f, "%lf,%lf", &i, &q) == 2) v.emplace_back(i, q);
    if (f != nullptr) std::fclose(f);
    return v;
}

// Power of x at one frequency (correlation with the tone), relative to n.
double Tone_Power(const std::vector<std::complex<double>>& x, double f, double fs) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < x.size(); ++k) sum += x[k] * std::polar(1.0, -2 * std::numbers::pi * f / fs * k);
    return std::norm(sum / static_cast<double>(x.size()));
}

// Ratio 1.0 leaves the envelope as it is, so what remains of mode 1 is the filter, which is
// compared with a direct computation.
TEST(ClippingTool, Mode1WithRatioOneIsTheInputThroughTheShapingFilter) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    const int n = 300;
    Write_Bytes(in, Carriers_Text(n, 10e6, {1e5, -7e5, 1.3e6}));
    // The expected values are built from the text read back and not from the carriers themselves,
    // so both sides start from the same rounded numbers.
    const auto input = Read_Text_Pairs(in);
    Clipping_Settings s = Mode0(1.0);
    s.Clip_Mode = 1;
    // Half of this ratio is the samples per symbol used for the taps below. Because it is given
    // and not derived, the band is not centred and no turn enters the comparison.
    s.Bandwidth_Ratio = 4;
    Host_Arrays host{};
    ASSERT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str()), 0);
    const auto output = Read_Text_Pairs(out);
    ASSERT_EQ(output.size(), static_cast<size_t>(n));
    // The raised cosine of 191 taps at 2 samples per symbol, roll-off 0.1,
    // by its closed form, applied cyclically by its definition.
    std::vector<double> taps(191);
    for (int k = 0; k < 191; ++k) {
        const double t = (k - 95) / 2.0;
        // Two places need a limit in place of the formula: t = 0, and t = 5 or -5 (k = 105 and
        // 85), where 1 - 0.04 * 25 is zero.
        taps[k] = t == 0 ? 1.0
                         : (std::fabs(std::fabs(t) - 5.0) < 1e-12
                                ? 0.05 * std::sin(std::numbers::pi / 0.2)
                                : std::sin(std::numbers::pi * t) / (std::numbers::pi * t) *
                                      std::cos(std::numbers::pi * 0.1 * t) / (1 - 0.04 * t * t));
    }
    for (int i = 0; i < n; ++i) {
        std::complex<double> expected = 0;
        // Adding 95, the middle tap, cancels the delay of the filter, so output i lines up with
        // input i. The remainder is taken twice because % keeps the sign in C++: for i = 0 and k =
        // 190 the index -95 becomes 205.
        for (int k = 0; k < 191; ++k) expected += taps[k] * input[((i + 95 - k) % n + n) % n];
        EXPECT_NEAR(std::abs(output[i] - expected), 0.0, 1e-9 * (1 + std::abs(expected))) << i;
    }
}

// The tag's opening is six characters long, and atof stops at the first semicolon, so this is the
// first of the tag's values. NAN for a missing tag makes the callers' comparisons fail instead of
// passing by chance.
double Papr_Tag_Complex(const std::string& bytes) {
    const size_t at = bytes.find("{PAPR:");
    return at == std::string::npos ? NAN : std::atof(bytes.c_str() + at + 6);
}

// The three refused rows differ in where the trouble arises: in the input itself, in the power of
// finite samples, or in a job that goes through the filter. The output must exist exactly when the
// status is 0, in both formats.
TEST(ClippingTool, NonFiniteSamplesNeverReachAFile) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    Host_Arrays host{};
    struct Case {
        const char* name;
        std::string text;
        int32_t mode, status;
    };
    // 1e300 is finite, but its power is not; 1e150 leaves room for the
    // powers of these few samples.
    const Case cases[] = {
        {"nan and inf", "1,0\nnan,0\n0,inf\n0.5,0.5\n", 0, CLIP_STATUS_NOT_FINITE},
        {"huge finite, clipping", "1e300,-1e300\n5e299,2e299\n-1e300,1e300\n1e299,0\n", 0, CLIP_STATUS_NOT_FINITE},
        {"huge finite, filtering", Carriers_Text(200, 10e6, {1e5, 2e5}, 1e300), 1, CLIP_STATUS_NOT_FINITE},
        {"large but safe", "1e150,-1e150\n5e149,2e149\n-1e150,1e150\n1e149,0\n", 0, 0},
    };
    for (const Case& c : cases) {
        Write_Bytes(in, c.text);
        for (int32_t format : {0, 1}) {
            const std::string out = dir.File(format == 0 ? "out.wv" : "out.txt");
            // Whether the file exists is part of the result, so one left by an earlier case must
            // not be there.
            std::remove(out.c_str());
            Clipping_Settings s = Mode0(0.9);
            s.Clip_Mode = c.mode;
            s.Bandwidth_Ratio = 4;
            const int32_t status =
                Oskel_Clipping_Tool(&s, host.probability, host.level, 1, format, in.c_str(), out.c_str());
            EXPECT_EQ(status, c.status) << c.name << " format " << format;
            EXPECT_EQ(Exists(out), c.status == 0) << c.name << " format " << format;
            if (c.status == 0 && format == 0) {
                const std::string bytes = Read_Bytes(out);
                EXPECT_EQ(bytes.find("nan"), std::string::npos) << c.name;
                EXPECT_TRUE(std::isfinite(Papr_Tag_Complex(bytes))) << c.name;
            }
        }
    }
}

// Feeds a FIFO from a thread: the first reader gets the contents, every
// later one an empty stream (a writer that opens and closes at once).
class Fifo_Feeder {
public:
    // If mkfifo fails, for instance because the name is taken, no thread starts and created() says
    // so. The lambda keeps its own copy of the contents, since the constructor's argument may be
    // gone while the thread still writes.
    Fifo_Feeder(const std::string& path, std::string contents) : path_(path) {
        created_ = mkfifo(path.c_str(), 0600) == 0;
        // A reader that closes early must not kill the test.
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        if (created_) thread_ = std::thread([this, contents] { Feed(contents); });
    }
    // The thread holds a pointer to this object, so a copy would neither own that thread nor be
    // the one it looks at.
    Fifo_Feeder(const Fifo_Feeder&) = delete;
    Fifo_Feeder& operator=(const Fifo_Feeder&) = delete;
    ~Fifo_Feeder() {
        // The order matters. The flag must be set before the join, or the polling loop would not
        // end; the old signal handler returns only once the thread has stopped writing; and
        // removing the FIFO frees the name for the next feeder.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::signal(SIGPIPE, previous_);
        std::remove(path_.c_str());
    }
    bool created() const { return created_; }

private:
    // A non-blocking open for writing succeeds only while a reader has the
    // FIFO open or waits in its own open, so the feeder never blocks and
    // stops when asked.
    int Open_For_A_Reader() {
        while (!stop_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) return fd;
            // A short pause between attempts keeps the wait for a reader from using a whole core,
            // and it bounds how long the destructor waits for the loop to notice the flag.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return -1;
    }

    void Feed(const std::string& contents) {
        const int fd = Open_For_A_Reader();
        if (fd < 0) return;
        // Clears O_NONBLOCK, which was needed just for the open. With it still set, a full pipe
        // would make write return -1 and the loop below would give up with part of the contents
        // unsent.
        fcntl(fd, F_SETFL, 0);
        for (size_t done = 0; done < contents.size();) {
            // A write to a pipe may take fewer bytes than offered, so the loop goes on from what
            // was accepted. With SIGPIPE ignored, a reader that has closed shows up here as -1 and
            // ends the loop.
            const ssize_t put = write(fd, contents.data() + done, contents.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        // Closing the last writer is what gives the first reader its end of file; while it stays
        // open, that reader would wait for more.
        close(fd);
        // Every later open finds a writer that leaves at once: end of file.
        for (int later; (later = Open_For_A_Reader()) >= 0;) close(later);
    }

    std::string path_;
    bool created_ = false;
    // Written by the destroying thread while the feeder polls it, hence atomic.
    std::atomic<bool> stop_{false};
    void (*previous_)(int) = SIG_DFL;
    std::thread thread_;
};

// The tool reads its input twice, first to count and then to load. The FIFO delivers 300 samples
// the first time and nothing the second, so the job must stop on the mismatch rather than process
// samples it did not receive.
TEST(ClippingTool, AnInputThatChangesBetweenItsTwoReadsIsRefused) {
    Scratch_Dir dir;
    struct Case {
        const char* name;
        int32_t input_format;
        std::string contents;
    };
    const Case cases[] = {
        {"tagged", 0, Tagged_Input(300)},
        {"text", 1, Carriers_Text(300, 10e6, {1e5, 2e5})},
    };
    for (const Case& c : cases) {
        for (int32_t output_format : {0, 1}) {
            const std::string in = dir.File("in.fifo");
            const std::string out = dir.File("out");
            Host_Arrays host{};
            host.probability[0] = -7.0;
            Clipping_Settings s = Mode0(0.8);
            int32_t status = 0;
            {
                // The inner scope ends the feeder before the results are checked: its thread is
                // joined and the FIFO removed, and the next round can create one under the same
                // name.
                Fifo_Feeder feeder(in, c.contents);
                // Without the FIFO the tool would fail with the same status for a missing file,
                // and the test would pass without testing anything. The ASSERT leaves the test,
                // and the feeder's destructor still runs.
                ASSERT_TRUE(feeder.created());
                status = Oskel_Clipping_Tool(&s, host.probability, host.level, c.input_format, output_format,
                                             in.c_str(), out.c_str());
            }
            EXPECT_EQ(status, CLIP_STATUS_FILE) << c.name << " to format " << output_format;
            EXPECT_EQ(s.Sample_Count, 300) << c.name << ": the first read counted the samples";
            EXPECT_FALSE(Exists(out)) << c.name;
            EXPECT_EQ(host.probability[0], -7.0) << c.name;
        }
    }
}

// Each row has one null pointer and is otherwise a job that could run, so the refusal can be put
// down to that pointer. The input holds two samples, and a Sample_Count still at 0 shows the
// record was not filled in.
TEST(ClippingTool, NullRecordOrArraysAreNamedAndTouchNothing) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    Write_Bytes(in, "1,0\n0,1\n");
    Clipping_Settings s = Mode0(0.9);
    Host_Arrays host{};
    struct Case {
        const char* name;
        Clipping_Settings* settings;
        double* probability;
        double* level;
    };
    const Case cases[] = {
        {"no record", nullptr, host.probability, host.level},
        {"no probability array", &s, nullptr, host.level},
        {"no level array", &s, host.probability, nullptr},
    };
    for (const Case& c : cases) {
        const int32_t status = Oskel_Clipping_Tool(c.settings, c.probability, c.level, 1, 1, in.c_str(), out.c_str());
        EXPECT_EQ(status, CLIP_STATUS_NO_RECORD) << c.name;
        // Bit 31 alone: negative like every rejection, and no flag word.
        EXPECT_EQ(static_cast<uint32_t>(status), 0x80000000u) << c.name;
        EXPECT_FALSE(Exists(out)) << c.name;
        EXPECT_EQ(s.Sample_Count, 0) << c.name;
    }
    double fs = 0;
    int32_t m[8] = {}, count = 0;
    // Clear-only is requested and the file exists, so the null output is the sole reason to fail.
    // One null marker pointer is enough, and so is a null frequency pointer, which clear-only
    // would not write to.
    EXPECT_EQ(
        Oskel_Clipping_Filecheck(&fs, &m[0], &m[1], &m[2], nullptr, &m[4], &m[5], &m[6], &m[7], &count, 1, in.c_str()),
        FILECHECK_STATUS_FAILED);
    EXPECT_EQ(Oskel_Clipping_Filecheck(nullptr, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1,
                                       in.c_str()),
              FILECHECK_STATUS_FAILED);
}

TEST(ClippingTool, LowerRatiosGiveLowerMeasuredPapr) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    std::vector<double> freqs;
    // Twenty-five carriers 97 kHz apart reach 1.164 MHz on either side, inside the band of 1.25
    // MHz set below. So many carriers give high peaks for the clipping to cut.
    for (int c = -12; c <= 12; ++c) freqs.push_back(c * 97e3);
    Write_Bytes(in, Carriers_Text(6000, 30.72e6, freqs));
    Host_Arrays host{};
    // Larger than the expected first measurement, so ratio 1.0 only sets the starting point; from
    // then on each lower ratio must give a strictly smaller value.
    double previous = 1e9;
    for (double r : {1.0, 0.9, 0.8, 0.7}) {
        const std::string out = dir.File("out.wv");
        Clipping_Settings s = Mode0(r);
        s.Sampling_Freq = 30.72e6;
        s.Clip_Mode = 1;
        s.Band_Upper = 1.25e6;
        s.Band_Lower = -1.25e6;
        ASSERT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 0, in.c_str(), out.c_str()), 0) << r;
        const double papr = Papr_Tag_Complex(Read_Bytes(out));
        EXPECT_LT(papr, previous) << r;
        previous = papr;
    }
}

TEST(ClippingTool, DerivedBandIsCentredForTheFilterAndMovedBack) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const double fs = 61.44e6;
    // A 12 MHz carrier in the 10..14 MHz band, and a -20 MHz one outside it.
    Write_Bytes(in, Carriers_Text(4096, fs, {12e6, -20e6}));
    Host_Arrays host{};
    // Runs the same job with a derived ratio (0) or a given one and returns the ratio the record
    // holds afterwards. EXPECT is used because ASSERT contains a plain return, which a lambda with
    // a return value cannot have.
    auto run = [&](int32_t ratio, const std::string& out) {
        Clipping_Settings s = Mode0(1.0);
        s.Sampling_Freq = fs;
        s.Clip_Mode = 1;
        s.Band_Lower = 10e6;
        s.Band_Upper = 14e6;
        s.Bandwidth_Ratio = ratio;
        EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str()), 0);
        return s.Bandwidth_Ratio;
    };
    const std::string centred = dir.File("centred.txt");
    const std::string uncentred = dir.File("uncentred.txt");
    EXPECT_EQ(run(0, centred), 30) << "floor(61.44 / 2)";
    // The same ratio as the one just derived, so the two runs use the same filter and differ in
    // the centring alone.
    run(30, uncentred);
    const auto a = Read_Text_Pairs(centred);
    const auto b = Read_Text_Pairs(uncentred);
    // Centred: the in-band carrier passes with the filter's gain (about 15),
    // the out-of-band one is suppressed. A given ratio centres nothing, so the
    // low-pass filter at zero frequency removes the in-band carrier as well.
    const double passed = Tone_Power(a, 12e6, fs);
    // A gain of 15 on a carrier of amplitude 1 is a power of about 225, so 100 leaves ample room.
    // The limits of 1e-4 below ask for at least 40 dB less than that carrier.
    EXPECT_GT(passed, 100.0);
    EXPECT_LT(Tone_Power(a, -20e6, fs), 1e-4 * passed);
    EXPECT_LT(Tone_Power(b, 12e6, fs), 1e-4 * passed);
}

TEST(ClippingTool, BandwidthRatioIsDerivedOnlyWhenZero) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    Write_Bytes(in, Carriers_Text(200, 10e6, {1e5}));
    Host_Arrays host{};
    struct Case {
        double lower, upper;
        int32_t given, mode, after;
    };
    // The rule is twice the sampling frequency over the width: 2 * 10 / 1 gives 20. Equal edges
    // would divide by zero, and 4 is used in their place. The last row would derive 10 from its 2
    // MHz, so the 6 afterwards shows that nothing was computed.
    const Case cases[] = {
        {-0.5e6, 0.5e6, 0, 1, 20},  // 1 MHz apart at 10 MHz
        {2e6, 2e6, 0, 1, 4},        // equal edges away from zero
        {2e6, 2e6, 0, 0, 4},        // derived in mode 0 as well
        {1e6, 3e6, 6, 1, 6},        // a given ratio stands
    };
    for (const Case& c : cases) {
        Clipping_Settings s = Mode0(0.9);
        s.Clip_Mode = c.mode;
        s.Band_Lower = c.lower;
        s.Band_Upper = c.upper;
        s.Bandwidth_Ratio = c.given;
        EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str()), 0);
        EXPECT_EQ(s.Bandwidth_Ratio, c.after) << c.lower << " " << c.upper;
    }
}

// These settings pass the first check, so no flag word comes back; the refusal comes later, when
// the sample count, the ratio or the shift turns out to be unusable.
TEST(ClippingTool, JobsTheEngineCannotRunAreRefused) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.wv");
    Host_Arrays host{};
    struct Case {
        const char* name;
        int samples;
        void (*change)(Clipping_Settings&);
        int32_t status;
    };
    // The lower limit in mode 1 is 95 samples, the reach of the 191-tap filter to either side of
    // its middle tap; 94 is refused and 95 runs.
    const Case cases[] = {
        {"mode 1 below 95 samples", 94, [](Clipping_Settings& s) { s.Clip_Mode = 1; }, CLIP_STATUS_TOO_SHORT},
        {"mode 1 at 95 samples", 95, [](Clipping_Settings& s) { s.Clip_Mode = 1; }, 0},
        {"ratio 1 given", 200,
         [](Clipping_Settings& s) {
             s.Clip_Mode = 1;
             s.Bandwidth_Ratio = 1;
         },
         CLIP_STATUS_FILTER_DESIGN},
        {"ratio derived as 0", 200,
         [](Clipping_Settings& s) {
             s.Clip_Mode = 1;
             // Twice zero over the 2 MHz width derives a ratio of 0, from which no filter can be
             // designed.
             s.Sampling_Freq = 0.0;
         },
         CLIP_STATUS_FILTER_DESIGN},
        {"ratio beyond 32 bits", 200,
         [](Clipping_Settings& s) {
             // The edges are 2e-11 apart, too far to count as equal, so the division is carried
             // out: 2e7 / 2e-11 is 1e18, far beyond an int32_t.
             s.Band_Upper = 1e-11;
             s.Band_Lower = -1e-11;
         },
         CLIP_STATUS_FILTER_DESIGN},
        {"IF at zero sampling frequency", 200,
         [](Clipping_Settings& s) {
             // The mode stays 0 and the ratio is given, which leaves the shift to IF: 1e6 / 0 is
             // infinite, and so no sample could be turned by a finite angle.
             s.Sampling_Freq = 0.0;
             s.Bandwidth_Ratio = 4;
             s.IF_Output = 1;
             s.IF_Freq = 1e6;
         },
         CLIP_STATUS_NOT_FINITE},
    };
    for (const Case& c : cases) {
        Write_Bytes(in, Carriers_Text(c.samples, 10e6, {1e5, 2e5}));
        // The row with 95 samples succeeds and leaves a file, which would make the refused rows
        // after it look as if they had written one.
        std::remove(out.c_str());
        Clipping_Settings s = Mode0(0.8);
        c.change(s);
        EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 0, in.c_str(), out.c_str()), c.status)
            << c.name;
        EXPECT_EQ(Exists(out), c.status == 0) << c.name;
    }
    // An empty text file can be read and simply holds no samples, so it is too short even in mode
    // 0 and not a file error.
    Write_Bytes(in, "");
    Clipping_Settings s = Mode0(0.8);
    EXPECT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 0, in.c_str(), out.c_str()),
              CLIP_STATUS_TOO_SHORT);
}

TEST(ClippingTool, IfOutputIsRealAndWrittenAfterTheCcdf) {
    Scratch_Dir dir;
    const std::string in = dir.File("in.txt");
    const std::string out = dir.File("out.txt");
    Write_Bytes(in, Carriers_Text(256, 10e6, {3e5}));
    Clipping_Settings s = Mode0(1.0);
    s.IF_Output = 1;
    // A quarter of the sampling frequency, so the shift turns the signal by a quarter turn per
    // sample, the 0.25 in the expected value.
    s.IF_Freq = 2.5e6;
    Host_Arrays host{};
    ASSERT_EQ(Oskel_Clipping_Tool(&s, host.probability, host.level, 1, 1, in.c_str(), out.c_str()), 0);
    const auto input = Read_Text_Pairs(in);
    const auto output = Read_Text_Pairs(out);
    ASSERT_EQ(output.size(), 256u);
    for (int k = 0; k < 256; ++k) {
        // Exactly zero and not merely small: the text format still has two columns, and the second
        // is written as 0 for a real signal.
        EXPECT_EQ(output[k].imag(), 0.0);
        const double expected = (input[k] * std::polar(1.0, 2 * std::numbers::pi * 0.25 * k)).real();
        EXPECT_NEAR(output[k].real(), expected, 1e-9);
    }
    // The CCDF describes the complex result: a single carrier's envelope is
    // constant, so every bin is 1.
    EXPECT_NEAR(host.probability[CCDF_BINS - 1], 1.0, 1e-12);
}

}  // namespace
