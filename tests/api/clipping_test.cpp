// The clipping job on arrays: the same reals as the export, level
// independence when normalised, and the settings check.
#include "oskel/clipping.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brevast/clipping_job.h"
#include "oskel/brevast.h"
#include "oskel/thread_pool.hpp"
#include "tests/tagged_file_builder.h"
#include "tests/test_support.h"

namespace {

using oskel::api::Clip;
using oskel::api::Clip_Result;
using oskel::api::Clip_Settings;
using oskel::api::Error;
using oskel::api::Error_Kind;
using oskel_test::Read_Bytes;
using oskel_test::Scratch_Dir;
using oskel_test::Write_Bytes;

// Sample k is the pair i[k], q[k]. The helpers below take the length from i and index q with it,
// so both must be equally long; the one wave made unequal on purpose goes to Clip alone.
struct Wave {
    std::vector<double> i, q;
};

// Carriers at the given frequencies (Hz) with random phases (a noise-like
// multi-carrier signal of realistic PAPR), scaled so that the largest
// component magnitude is peak.
Wave Carriers(int n, double fs, const std::vector<double>& freqs, double peak) {
    Wave w{std::vector<double>(n), std::vector<double>(n)};
    // The seed is fixed and the C++ standard defines this generator's sequence, so the same
    // frequencies get the same phases on each call. Two waves that differ only in peak are
    // therefore the same waveform at two levels.
    std::mt19937 rng(7);
    std::vector<double> phases;
    // Dividing the 32-bit draw by 2^32 gives a number in [0, 1), hence a phase in [0, 2 pi). A
    // standard distribution object would not promise the same values on every library.
    for (size_t c = 0; c < freqs.size(); ++c) phases.push_back(2 * std::numbers::pi * (rng() / 4294967296.0));
    double largest = 0;
    for (int k = 0; k < n; ++k) {
        std::complex<double> x = 0;
        for (size_t c = 0; c < freqs.size(); ++c) {
            x += std::polar(1.0, 2 * std::numbers::pi * freqs[c] / fs * k + phases[c]);
        }
        w.i[k] = x.real();
        w.q[k] = x.imag();
        // The larger of the two components counts, not the envelope: a sample with both at the
        // peak has a magnitude of 1.41 times the peak.
        largest = std::max({largest, std::fabs(x.real()), std::fabs(x.imag())});
    }
    for (int k = 0; k < n; ++k) {
        // An empty frequency list would leave largest at 0 and turn the samples into NaN, so
        // callers must pass at least one carrier.
        w.i[k] *= peak / largest;
        w.q[k] *= peak / largest;
    }
    return w;
}

std::vector<double> Grid(double spacing, int half) {
    std::vector<double> f;
    for (int c = -half; c <= half; ++c) f.push_back(c * spacing);
    return f;
}

// "%.17e" pairs read back to the same doubles.
std::string As_Text(const Wave& w) {
    std::string text;
    for (size_t k = 0; k < w.i.size(); ++k) {
        // A value takes at most 25 characters (sign, 18 digits, point, and an exponent of up to
        // five), so a line needs at most 53 bytes with its comma, newline and terminator.
        char line[96];
        std::snprintf(line, sizeof line, "%.17e,%.17e\n", w.i[k], w.q[k]);
        text += line;
    }
    return text;
}

// The DATE tag holds the clock; everything else must match byte for byte.
std::string Without_Date(std::string bytes) {
    const size_t at = bytes.find("{DATE:");
    // Erases up to the closing brace but not the brace itself, which is harmless because both
    // sides of a comparison go through here. Text output without the tag comes back unchanged.
    if (at != std::string::npos) bytes.erase(at, bytes.find('}', at) - at);
    return bytes;
}

// Carries over only what the export's record can express. normalise_level, centre_band,
// allow_high_rate, threads and pool are left behind, so a comparison with the export means
// something only where those settings match what it does. Markers are left at zero for the caller
// to fill.
Clipping_Settings Record_Of(const Clip_Settings& s) {
    Clipping_Settings r{};
    r.Sampling_Freq = s.sampling_freq;
    r.Clip_Ratio = s.clip_ratio;
    r.Band_Upper = s.band_upper;
    r.Band_Lower = s.band_lower;
    r.IF_Freq = s.if_freq;
    r.IF_Output = s.if_output ? 1 : 0;
    r.Bandwidth_Ratio = s.bandwidth_ratio;
    r.Clip_Mode = s.mode;
    return r;
}

// Each case runs twice, through the export from a file and through Clip from arrays. Clip's reals
// are then written by the export's own write step, so any difference between the two files comes
// from the computation and not from the formatting.
TEST(ClipApi, UnnormalisedClipComputesWhatTheExportWrites) {
    Scratch_Dir dir;
    const double fs = 30.72e6;
    // A tagged input: whole codes, as the export reads them (code - 8192).
    Wave coded = Carriers(1500, fs, Grid(97e3, 10), 6000.0);
    std::vector<uint32_t> words;
    for (size_t k = 0; k < coded.i.size(); ++k) {
        // The rounded values go back into the arrays given to Clip, so that both routes start from
        // the same numbers; unrounded ones would differ from what the tagged file can hold.
        coded.i[k] = std::round(coded.i[k]);
        coded.q[k] = std::round(coded.q[k]);
        // With a peak of 6000 the codes lie between 2192 and 14192, so the cast to unsigned never
        // sees a negative value.
        words.push_back(static_cast<uint32_t>(coded.i[k] + 8192));
        words.push_back(static_cast<uint32_t>(coded.q[k] + 8192));
    }
    const std::string tagged_input = "{SAMPLINGFREQ:30720000}" + oskel_test::Data_Tag(words);
    const Wave normalised = Carriers(1500, fs, Grid(97e3, 10), 1.0);
    const Wave silent{std::vector<double>(200, 0.0), std::vector<double>(200, 0.0)};

    struct Case {
        const char* name;
        const Wave* wave;
        int32_t input_format, output_format;
        std::function<void(Clip_Settings&)> change;
        // Expected of both routes: the export returns it and Clip stores it in its result.
        int32_t status;
    };
    const Case cases[] = {
        {"mode 0, text in, tagged out", &normalised, 1, 0, [](Clip_Settings& s) { s.mode = 0; }, 0},
        {"mode 1, derived ratio, centred band", &normalised, 1, 1,
         [](Clip_Settings& s) {
             // A band 2 MHz wide gives a derived ratio of 30.72 / 1 = 30, rounded down from the
             // sampling frequency over half the width. The record's value is compared with Clip's
             // below.
             s.band_lower = 1e6;
             s.band_upper = 3e6;
         },
         0},
        {"mode 1, given ratio, IF output, tagged in and out", &coded, 0, 0,
         [](Clip_Settings& s) {
             s.bandwidth_ratio = 12;
             s.if_output = true;
             s.if_freq = 5e6;
         },
         0},
        {"mode 1 at ratio 0.7, text out", &coded, 0, 1, [](Clip_Settings& s) { s.clip_ratio = 0.7; }, 0},
        {"no power", &silent, 1, 0, [](Clip_Settings& s) { s.mode = 0; }, CLIP_STATUS_CCDF},
    };
    for (const Case& c : cases) {
        Clip_Settings settings;
        settings.sampling_freq = fs;
        settings.band_lower = -1.1e6;
        settings.band_upper = 1.1e6;
        // The export works on the values as they stand, so normalisation must be off for the bytes
        // to agree; the two gains are then expected to be exactly 1.
        settings.normalise_level = false;
        c.change(settings);

        const std::string in = dir.File(c.input_format == 0 ? "in.wv" : "in.txt");
        Write_Bytes(in, c.input_format == 0 ? tagged_input : As_Text(*c.wave));
        const std::string by_export = dir.File("export.out");
        const std::string by_api = dir.File("api.out");
        // The export writes results such as Bandwidth_Ratio into this record, and the updated
        // record goes on to the write step below. Each case therefore builds its own.
        Clipping_Settings record = Record_Of(settings);
        record.Marker1_Mode = 1;
        record.Marker1_Segment1 = 101;
        record.Marker1_Segment2 = 300;
        double probability[CCDF_BINS], level[CCDF_BINS];
        // No probability is negative, so if the export left the table untouched, the comparison
        // with Clip's table would fail instead of matching leftovers.
        std::fill_n(probability, CCDF_BINS, -7.0);
        std::fill_n(level, CCDF_BINS, -7.0);
        ASSERT_EQ(Oskel_Clipping_Tool(&record, probability, level, c.input_format, c.output_format, in.c_str(),
                                      by_export.c_str()),
                  c.status)
            << c.name;

        Clip_Result r;
        // An Error tests true when the job could not run. The silent wave is not such a failure:
        // Clip returns no Error, and the missing CCDF shows only in r.status and in the valid
        // flag.
        ASSERT_FALSE(Clip(c.wave->i, c.wave->q, settings, &r)) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.bandwidth_ratio, record.Bandwidth_Ratio) << c.name;
        EXPECT_EQ(r.input_gain, 1.0) << c.name;
        EXPECT_EQ(r.output_gain, 1.0) << c.name;
        EXPECT_EQ(r.output_ccdf.valid, c.status == 0) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(std::memcmp(r.output_ccdf.probability.data(), probability, sizeof probability), 0) << c.name;
            EXPECT_EQ(std::memcmp(r.output_ccdf.level_db.data(), level, sizeof level), 0) << c.name;
        }
        // The API's reals through the export's own write step.
        std::vector<double> i = r.i, q = r.q;
        // The write step gets copies of the arrays, so r stays as Clip returned it whatever the
        // step does to its buffers.
        ASSERT_EQ(oskel::Write_Job_Output(record, c.output_format, by_api.c_str(), i.data(), q.data(),
                                          static_cast<int32_t>(i.size()), nullptr),
                  0)
            << c.name;
        const std::string expected = Read_Bytes(by_export);
        // Two empty strings would compare equal, so the reference must be known to hold something
        // first.
        ASSERT_FALSE(expected.empty()) << c.name;
        EXPECT_EQ(Without_Date(Read_Bytes(by_api)), Without_Date(expected)) << c.name;
    }
}

// Stricter than comparing doubles with ==: it tells -0.0 from 0.0 and lets a NaN match only its
// own bit pattern. The sizes are tested first so that memcmp never runs past the shorter array.
bool Same_Bytes(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every array and figure of two results, byte for byte.
bool Same_Result(const Clip_Result& a, const Clip_Result& b) {
    const auto same_ccdf = [](const oskel::api::Ccdf& x, const oskel::api::Ccdf& y) {
        return x.valid == y.valid &&
               std::memcmp(x.probability.data(), y.probability.data(), sizeof x.probability) == 0 &&
               std::memcmp(x.level_db.data(), y.level_db.data(), sizeof x.level_db) == 0;
    };
    // The PAPR figures are compared as raw memory, which is meaningful only while their struct has
    // no padding. A field added to Clip_Result escapes the lent-pool comparison until it is named
    // here.
    return a.status == b.status && Same_Bytes(a.i, b.i) && Same_Bytes(a.q, b.q) &&
           a.bandwidth_ratio == b.bandwidth_ratio && a.band_centred == b.band_centred &&
           same_ccdf(a.input_ccdf, b.input_ccdf) && same_ccdf(a.output_ccdf, b.output_ccdf) &&
           std::memcmp(&a.input_papr, &b.input_papr, sizeof a.input_papr) == 0 &&
           std::memcmp(&a.output_papr, &b.output_papr, sizeof a.output_papr) == 0 &&
           std::memcmp(&a.input_gain, &b.input_gain, sizeof a.input_gain) == 0 &&
           std::memcmp(&a.output_gain, &b.output_gain, sizeof a.output_gain) == 0 && a.warnings == b.warnings;
}

TEST(ClipApi, AnyThreadCountGivesTheSameBytesAsTheExport) {
    // Long enough for every pass to be split over 8 threads (at an odd
    // length, so that the ranges differ in size), with the band off centre
    // so that both shifts run; the export (one thread) is the reference
    // for the output's CCDF, the API on one thread for the rest.
    Scratch_Dir dir;
    const double fs = 30.72e6;
    const Wave wave = Carriers(300001, fs, Grid(97e3, 12), 6000.0);
    // A second copy taken before the first job, against which the caller's arrays are checked
    // after each call.
    const Wave given = wave;
    const std::string in = dir.File("in.txt");
    Write_Bytes(in, As_Text(wave));
    struct Case {
        const char* name;
        std::function<void(Clip_Settings&)> change;
    };
    const Case cases[] = {
        {"mode 0", [](Clip_Settings& s) { s.mode = 0; }},
        {"mode 1, band off centre", [](Clip_Settings&) {}},
        // Not turned: the job reads the caller's arrays as they are.
        {"mode 1, derived ratio, band centred already",
         [](Clip_Settings& s) {
             s.band_lower = -1.2e6;
             s.band_upper = 1.2e6;
         }},
        {"mode 1, given ratio, band not centred",
         [](Clip_Settings& s) {
             s.bandwidth_ratio = 12;
             s.centre_band = false;
         }},
        {"mode 1, given ratio, IF output",
         [](Clip_Settings& s) {
             s.bandwidth_ratio = 12;
             s.centre_band = false;
             s.if_output = true;
             s.if_freq = 5e6;
         }},
        {"mode 1, IF output, normalised",
         [](Clip_Settings& s) {
             s.if_output = true;
             s.if_freq = 5e6;
             s.normalise_level = true;
         }},
    };
    for (const Case& c : cases) {
        Clip_Settings settings;
        settings.sampling_freq = fs;
        // The centre lies at 1.4 MHz and half the width is 1.2 MHz, so cases that derive the ratio
        // get 25, the whole part of 30.72 / 1.2.
        settings.band_lower = 0.2e6;
        settings.band_upper = 2.6e6;
        settings.normalise_level = false;
        c.change(settings);
        // Built after the case's change, so the export sees the same band, ratio and IF settings
        // as Clip.
        Clipping_Settings record = Record_Of(settings);
        double probability[CCDF_BINS], level[CCDF_BINS];
        const std::string by_export = dir.File("out.txt");
        // Runs for the normalised case too, but its output is compared only for the cases that
        // leave the level alone, because the export has no such step.
        ASSERT_EQ(Oskel_Clipping_Tool(&record, probability, level, 1, 1, in.c_str(), by_export.c_str()), 0);
        // The input's figures by the separate measurements, on the values
        // as given (unscaled without normalisation).
        oskel::api::Ccdf input_ccdf;
        ASSERT_FALSE(oskel::api::Measure_Ccdf(wave.i, wave.q, &input_ccdf));
        const oskel::api::Papr input_papr = oskel::api::Measure_Papr(wave.i, wave.q);
        Clip_Result first;
        // Must begin at one thread: that pass fills first, and every later count is compared with
        // it.
        for (int32_t threads = 1; threads <= 8; ++threads) {
            settings.threads = threads;
            Clip_Result r;
            ASSERT_FALSE(Clip(wave.i, wave.q, settings, &r)) << c.name << ", " << threads;
            if (!settings.normalise_level) {
                EXPECT_EQ(std::memcmp(r.output_ccdf.probability.data(), probability, sizeof probability), 0);
                EXPECT_EQ(std::memcmp(r.output_ccdf.level_db.data(), level, sizeof level), 0);
                EXPECT_TRUE(r.input_ccdf.valid) << c.name << ", " << threads;
                EXPECT_EQ(std::memcmp(r.input_ccdf.probability.data(), input_ccdf.probability.data(),
                                      sizeof(double) * CCDF_BINS),
                          0)
                    << c.name << ", " << threads;
                EXPECT_EQ(
                    std::memcmp(r.input_ccdf.level_db.data(), input_ccdf.level_db.data(), sizeof(double) * CCDF_BINS),
                    0)
                    << c.name << ", " << threads;
                EXPECT_EQ(std::memcmp(&r.input_papr, &input_papr, sizeof input_papr), 0) << c.name << ", " << threads;
            }
            // Read, never written, whether the job reads them in place or copies them.
            ASSERT_TRUE(Same_Bytes(wave.i, given.i) && Same_Bytes(wave.q, given.q)) << c.name << ", " << threads;
            // On a pool the caller lends, the call's own count unused (and
            // out of its range), the same result as on threads of its own.
            std::unique_ptr<oskel::api::Thread_Pool> pool;
            ASSERT_FALSE(oskel::api::Thread_Pool::Start(threads, &pool));
            Clip_Settings on_pool = settings;
            on_pool.threads = 0;
            // The settings hold a plain pointer, and the pool stays owned by the unique_ptr above,
            // which must outlive the call that uses it.
            on_pool.pool = pool.get();
            Clip_Result lent;
            ASSERT_FALSE(Clip(wave.i, wave.q, on_pool, &lent)) << c.name << ", " << threads;
            EXPECT_TRUE(Same_Result(lent, r)) << c.name << ", a lent pool of " << threads;
            ASSERT_TRUE(Same_Bytes(wave.i, given.i) && Same_Bytes(wave.q, given.q)) << c.name << ", " << threads;
            // The text is written and compared only for one thread. The other counts are tied to
            // that result byte for byte, so writing 300001 lines again for each would prove
            // nothing more.
            if (threads == 1) {
                if (!settings.normalise_level) {
                    // The export's own text, from the API's reals.
                    std::vector<double> i = r.i, q = r.q;
                    const std::string by_api = dir.File("api.txt");
                    ASSERT_EQ(oskel::Write_Job_Output(record, 1, by_api.c_str(), i.data(), q.data(),
                                                      static_cast<int32_t>(i.size()), nullptr),
                              0);
                    EXPECT_EQ(Read_Bytes(by_api), Read_Bytes(by_export)) << c.name;
                }
                // Nothing to compare yet: this result becomes the reference for two to eight
                // threads.
                first = r;
                continue;
            }
            EXPECT_TRUE(Same_Bytes(r.i, first.i)) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(Same_Bytes(r.q, first.q)) << c.name << ", " << threads << " threads";
            // Walks through the input table and the output table, each paired with its one-thread
            // counterpart, through pointers so that no table is copied.
            for (const auto& [a, b] :
                 {std::pair{&r.input_ccdf, &first.input_ccdf}, {&r.output_ccdf, &first.output_ccdf}}) {
                EXPECT_EQ(std::memcmp(a->probability.data(), b->probability.data(), sizeof(double) * CCDF_BINS), 0);
                EXPECT_EQ(std::memcmp(a->level_db.data(), b->level_db.data(), sizeof(double) * CCDF_BINS), 0);
            }
            EXPECT_EQ(std::memcmp(&r.output_papr, &first.output_papr, sizeof r.output_papr), 0) << c.name;
            EXPECT_EQ(std::memcmp(&r.input_papr, &first.input_papr, sizeof r.input_papr), 0) << c.name;
            EXPECT_EQ(r.output_gain, first.output_gain) << c.name;
        }
    }
}

TEST(ClipApi, AWaveformAtFullScaleIsNormalisedByAGainOfOne) {
    // Whole codes peaking at 8191, as a tagged file holds them: normalised,
    // the job runs on the values as they are, so its result is the raw
    // job's scaled by the output gain alone.
    const double fs = 30.72e6;
    Wave wave = Carriers(300001, fs, Grid(97e3, 12), 8191.0);
    for (std::vector<double>* v : {&wave.i, &wave.q}) {
        // Rounding also brings the largest component to exactly 8191, whatever small error the
        // scaling left. The gain is then 8191 / 8191, exactly 1, which the test needs for its
        // comparisons without tolerance.
        for (double& x : *v) x = std::round(x);
    }
    const Wave given = wave;
    Clip_Settings settings;
    settings.sampling_freq = fs;
    settings.band_lower = 0.2e6;
    settings.band_upper = 2.6e6;
    settings.normalise_level = false;
    Clip_Result raw;
    ASSERT_FALSE(Clip(wave.i, wave.q, settings, &raw));
    std::unique_ptr<oskel::api::Thread_Pool> pool;
    ASSERT_FALSE(oskel::api::Thread_Pool::Start(8, &pool));
    // Zero is not a thread count here but marks the round on the lent pool, where the call's own
    // count goes unused.
    for (const int32_t threads : {1, 8, 0}) {
        SCOPED_TRACE(threads == 0 ? "a lent pool of 8" : std::to_string(threads) + " threads");
        Clip_Settings s = settings;
        s.normalise_level = true;
        s.threads = threads;
        if (threads == 0) s.pool = pool.get();
        Clip_Result r;
        ASSERT_FALSE(Clip(wave.i, wave.q, s, &r));
        EXPECT_EQ(r.input_gain, 1.0);
        // Lengths are asserted before the loop indexes both results with one counter.
        ASSERT_EQ(r.i.size(), raw.i.size());
        ASSERT_EQ(r.q.size(), raw.q.size());
        size_t differing = 0;
        for (size_t k = 0; k < r.i.size(); ++k) {
            // Exact equality is intended: the raw job's value times the gain, in one
            // multiplication, must be the same double. Mismatches are counted so that a broken run
            // prints one figure and not one line per sample.
            differing += r.i[k] != raw.i[k] * r.output_gain || r.q[k] != raw.q[k] * r.output_gain ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(std::memcmp(r.output_ccdf.probability.data(), raw.output_ccdf.probability.data(),
                              sizeof(double) * CCDF_BINS),
                  0);
        EXPECT_EQ(std::memcmp(&r.input_papr, &raw.input_papr, sizeof r.input_papr), 0);
        EXPECT_TRUE(Same_Bytes(wave.i, given.i) && Same_Bytes(wave.q, given.q));
    }
}

TEST(ClipApi, ThreadsOutsideTheirRangeAreRefused) {
    const Wave wave = Carriers(1000, 1e6, Grid(10e3, 5), 1.0);
    // The two values just below the range, and the one just above it.
    for (int32_t threads : {0, -1, oskel::api::MAX_THREADS + 1}) {
        Clip_Settings settings;
        settings.sampling_freq = 1e6;
        // The clipping mode needs no band, so the thread count is the only thing wrong with these
        // settings.
        settings.mode = 0;
        settings.threads = threads;
        Clip_Result r;
        const Error e = Clip(wave.i, wave.q, settings, &r);
        EXPECT_EQ(e.kind, Error_Kind::Bad_Setting) << threads;
        EXPECT_NE(e.message.find("threads"), std::string::npos) << e.message;
        // A refused call leaves the result empty, so a caller who overlooks the error finds no
        // samples to use.
        EXPECT_TRUE(r.i.empty());
    }
    const int32_t by_default = oskel::api::Default_Threads();
    // The default depends on the machine, so only its bounds can be tested.
    EXPECT_GE(by_default, 1);
    EXPECT_LE(by_default, oskel::api::DEFAULT_MAX_THREADS);
}

// Root of the mean of i * i + q * q, so a single sample (3, 4) gives 5. The sum is kept in long
// double to hold rounding down over thousands of terms. Empty input would divide zero by zero.
double Rms(const std::vector<double>& i, const std::vector<double>& q) {
    long double sum = 0;
    for (size_t k = 0; k < i.size(); ++k)
        sum += static_cast<long double>(i[k]) * i[k] + static_cast<long double>(q[k]) * q[k];
    return static_cast<double>(std::sqrt(sum / i.size()));
}

// Runs one waveform at four levels. Since normalisation brings each to the same working level, the
// PAPR figures must agree, and so must the samples once the reported output gain is divided out.
TEST(ClipApi, NormalisedResultsDoNotDependOnTheInputLevel) {
    const double fs = 30.72e6;
    struct Case {
        const char* name;
        int32_t mode;
        double centre;  // of the occupied band, Hz
        bool if_output;
    };
    const Case cases[] = {
        {"filtering", 1, 0.0, false},
        {"clipping", 0, 0.0, false},
        {"filtering an off-centre band, IF output", 1, 5e6, true},
    };
    // Full scale has to stay last, because the last result serves as the reference for the others.
    const double peaks[] = {0.01, 1.0, 100.0, 8191.0};
    for (const Case& c : cases) {
        Clip_Settings settings;
        settings.sampling_freq = fs;
        settings.mode = c.mode;
        settings.clip_ratio = 0.8;
        settings.band_lower = c.centre - 1.2e6;
        settings.band_upper = c.centre + 1.2e6;
        settings.if_output = c.if_output;
        settings.if_freq = 2e6;
        std::vector<double> freqs = Grid(97e3, 12);
        // Moves the carriers along with the band, so they fill the same part of it in each case.
        for (double& f : freqs) f += c.centre;
        std::vector<Clip_Result> results;
        std::vector<Wave> inputs;
        for (double peak : peaks) {
            inputs.push_back(Carriers(4000, fs, freqs, peak));
            results.emplace_back();
            // The new result is already in the vector when the job writes to it. The pointer is
            // used for this call only, so it does not matter that later growth moves the elements.
            ASSERT_FALSE(Clip(inputs.back().i, inputs.back().q, settings, &results.back())) << c.name << " " << peak;
        }
        const Clip_Result& reference = results.back();
        for (size_t p = 0; p < results.size(); ++p) {
            const Clip_Result& r = results[p];
            const Wave& in = inputs[p];
            // The input is brought to a largest component of 8191, so a peak of 0.01 must report a
            // gain of 819100. The tolerance is relative because the gains span almost six orders
            // of magnitude.
            EXPECT_NEAR(r.input_gain, 8191.0 / peaks[p], 1e-9 * r.input_gain) << c.name << " " << peaks[p];
            EXPECT_NEAR(r.output_papr.complex_envelope, reference.output_papr.complex_envelope, 0.01)
                << c.name << " " << peaks[p];
            EXPECT_NEAR(r.input_papr.complex_envelope, reference.input_papr.complex_envelope, 0.01);
            // The output keeps the input's RMS level (an IF output is the
            // real part of a complex result at that level).
            if (!c.if_output) {
                EXPECT_NEAR(Rms(r.i, r.q), Rms(in.i, in.q), 1e-9 * Rms(in.i, in.q)) << c.name << " " << peaks[p];
            }
            // In the filtering mode the flag is true even for the band already at 0 Hz; it says
            // where the band stood for the filter, not that a shift was carried out.
            EXPECT_EQ(r.band_centred, c.mode == 1) << c.name;
            // Undoing the reported gains gives the same job output at every level.
            ASSERT_EQ(r.i.size(), reference.i.size());
            const double back = 1.0 / r.output_gain, reference_back = 1.0 / reference.output_gain;
            double worst = 0;
            for (size_t k = 0; k < r.i.size(); ++k) {
                // Both sides are back at the job's own scale, where samples reach about 8191, so a
                // bound of 1e-6 is a relative error near 1e-10.
                worst = std::max(worst, std::fabs(r.i[k] * back - reference.i[k] * reference_back));
                worst = std::max(worst, std::fabs(r.q[k] * back - reference.q[k] * reference_back));
            }
            EXPECT_LT(worst, 1e-6) << c.name << " " << peaks[p] << " (job output peaks near 8191)";
        }
    }
}

// A second pass over a result, into that same result, reads the first
// pass's arrays: they must outlive the reset of the result.
TEST(ClipApi, AResultClippedAgainIntoItselfIsTheSecondPassOfItsCopy) {
    const double fs = 30.72e6;
    Clip_Settings settings;
    settings.sampling_freq = fs;
    settings.clip_ratio = 0.8;
    settings.band_lower = -1.2e6;
    settings.band_upper = 1.2e6;
    const Wave in = Carriers(4000, fs, Grid(97e3, 12), 1.0);
    for (int32_t mode : {0, 1}) {
        settings.mode = mode;
        Clip_Result first;
        ASSERT_FALSE(Clip(in.i, in.q, settings, &first));
        // Copies that belong to no result, so the reference run below reads arrays that its output
        // cannot touch.
        const std::vector<double> first_i = first.i, first_q = first.q;
        Clip_Result expected;
        ASSERT_FALSE(Clip(first_i, first_q, settings, &expected));
        ASSERT_FALSE(Clip(first.i, first.q, settings, &first)) << mode;
        EXPECT_EQ(first.i, expected.i) << mode;
        EXPECT_EQ(first.q, expected.q) << mode;
        // The result's Q given as I and its I as Q, the same way.
        Clip_Result again = expected;
        ASSERT_FALSE(Clip(again.q, again.i, settings, &again));
        Clip_Result expected_swapped;
        // Here the input belongs to expected and the output to another object, which makes this
        // the reference for the swapped run above.
        ASSERT_FALSE(Clip(expected.q, expected.i, settings, &expected_swapped));
        EXPECT_EQ(again.i, expected_swapped.i) << mode;
        EXPECT_EQ(again.q, expected_swapped.q) << mode;
    }
}

TEST(ClipApi, UnnormalisedFilteringDependsOnTheLevel) {
    // Why normalisation exists: a wide band (bandwidth ratio 2) at a peak of
    // 1 comes out of the filtering mode with clearly different PAPR than the
    // same waveform at 8191; normalised, both give the 8191 result.
    const double fs = 30.72e6;
    Clip_Settings settings;
    settings.sampling_freq = fs;
    // Half the width is 12 MHz, so the derived ratio is 30.72 / 12 = 2.56, cut to 2. The 81
    // carriers reach 10 MHz to each side and lie inside the band.
    settings.band_lower = -12e6;
    settings.band_upper = 12e6;
    settings.normalise_level = false;
    const Wave low = Carriers(4000, fs, Grid(250e3, 40), 1.0);
    const Wave full = Carriers(4000, fs, Grid(250e3, 40), 8191.0);
    Clip_Result a, b, c;
    ASSERT_FALSE(Clip(low.i, low.q, settings, &a));
    ASSERT_FALSE(Clip(full.i, full.q, settings, &b));
    EXPECT_EQ(a.bandwidth_ratio, 2);
    // A difference of more than 1 dB, a hundred times the 0.01 dB allowed after normalisation, so
    // the two checks cannot both pass by chance of tolerance.
    EXPECT_GT(std::fabs(a.output_papr.complex_envelope - b.output_papr.complex_envelope), 1.0)
        << a.output_papr.complex_envelope << " " << b.output_papr.complex_envelope;
    settings.normalise_level = true;
    ASSERT_FALSE(Clip(low.i, low.q, settings, &c));
    EXPECT_NEAR(c.output_papr.complex_envelope, b.output_papr.complex_envelope, 0.01);
}

TEST(ClipApi, InputFiguresAreMeasuredOnTheInput) {
    // A constant envelope of exactly equal powers: 0 dB PAPR, and every
    // sample falls in the top power bin, so every probability is 1.
    Wave w{std::vector<double>(500), std::vector<double>(500)};
    // Four points on a circle of radius 3, each with a power of exactly 9, so no rounding can make
    // one sample differ from another.
    const double ring_i[4] = {3, 0, -3, 0}, ring_q[4] = {0, 3, 0, -3};
    for (int k = 0; k < 500; ++k) {
        w.i[k] = ring_i[k % 4];
        w.q[k] = ring_q[k % 4];
    }
    Clip_Settings settings;
    settings.sampling_freq = 1e6;
    settings.mode = 0;
    Clip_Result r;
    ASSERT_FALSE(Clip(w.i, w.q, settings, &r));
    EXPECT_NEAR(r.input_papr.complex_envelope, 0.0, 1e-9);
    ASSERT_TRUE(r.input_ccdf.valid);
    for (int b = 0; b < CCDF_BINS; ++b) EXPECT_EQ(r.input_ccdf.probability[b], 1.0) << b;
    // About -0.044 dB. A small tolerance is left for the logarithm, while the probabilities above
    // must be exact.
    EXPECT_NEAR(r.input_ccdf.level_db[CCDF_BINS - 1], 10 * std::log10(0.99), 1e-12);
    EXPECT_FALSE(r.band_centred);
}

TEST(ClipApi, JobsThatCannotRunFailWithTheirStatus) {
    struct Case {
        const char* name;
        Wave wave;
        bool normalise;
        Error_Kind kind;
        int32_t status;
    };
    // The factor 1 + k % 7 varies the envelope, so components reach nearly 7 times the scale. At a
    // scale of 1e300 the samples are still finite doubles, but their squares are not.
    auto ramp = [](int n, double scale) {
        Wave w{std::vector<double>(n), std::vector<double>(n)};
        for (int k = 0; k < n; ++k) {
            w.i[k] = scale * std::cos(0.3 * k) * (1 + k % 7);
            w.q[k] = scale * std::sin(0.2 * k);
        }
        return w;
    };
    Wave with_nan = ramp(200, 1.0);
    // This value sits in Q and the late one below in I, so a check that looked at one array only
    // would miss a case.
    with_nan.q[17] = NAN;
    Wave unequal = ramp(200, 1.0);
    unequal.q.pop_back();
    // Long enough for the copy of the input to be split over 8 threads,
    // with the one bad value in the last range.
    Wave late_nan = ramp(600000, 1.0);
    // Sample 599990 of 600000 falls in the last eighth, so the finding of the last range must
    // reach the caller even though the ranges before it were good.
    late_nan.i[599990] = NAN;
    Wave late_huge = ramp(600000, 1.0);
    late_huge.q[599990] = -1e200;  // its square is no double
    const Case cases[] = {
        {"too short for the filter", ramp(94, 1.0), true, Error_Kind::Processing, CLIP_STATUS_TOO_SHORT},
        {"empty", ramp(0, 1.0), true, Error_Kind::Processing, CLIP_STATUS_TOO_SHORT},
        {"empty, raw", ramp(0, 1.0), false, Error_Kind::Processing, CLIP_STATUS_TOO_SHORT},
        {"NaN, normalised", with_nan, true, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
        {"NaN, raw", with_nan, false, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
        {"powers overflow, raw", ramp(200, 1e300), false, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
        {"huge but normalised", ramp(200, 1e300), true, Error_Kind::None, 0},
        {"unequal lengths", unequal, true, Error_Kind::Bad_Setting, 0},
        {"NaN late, raw", late_nan, false, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
        {"NaN late, normalised", late_nan, true, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
        {"powers overflow late, raw", late_huge, false, Error_Kind::Processing, CLIP_STATUS_NOT_FINITE},
    };
    for (const Case& c : cases) {
        // The split must not change the outcome: kind and status are the same on one thread and on
        // eight.
        for (int32_t threads : {1, 8}) {
            Clip_Settings settings;
            settings.sampling_freq = 10e6;
            // A given ratio stands in for the band edges, which stay unset here, so the faults
            // under test are the only ones.
            settings.bandwidth_ratio = 8;
            settings.normalise_level = c.normalise;
            settings.threads = threads;
            Clip_Result r;
            const Error e = Clip(c.wave.i, c.wave.q, settings, &r);
            EXPECT_EQ(e.kind, c.kind) << c.name << ", " << threads << " threads: " << e.message;
            EXPECT_EQ(e.status, c.status) << c.name << ", " << threads << " threads";
            if (e) {
                EXPECT_FALSE(e.message.empty()) << c.name;
                EXPECT_TRUE(r.i.empty()) << c.name;
            } else {
                // The 1e300 wave gets here: scaled to 8191 before its powers are taken, it must
                // yield finite samples as well as no error.
                for (size_t k = 0; k < r.i.size(); ++k) ASSERT_TRUE(std::isfinite(r.i[k]) && std::isfinite(r.q[k]));
                EXPECT_TRUE(std::isfinite(r.output_papr.complex_envelope)) << c.name;
            }
        }
    }
}

// The settings the check tables change one thing of: valid at 61.44 MHz.
Clip_Settings Checked_Base() {
    Clip_Settings s;
    // With edges at 5 MHz to each side the derived ratio is 61.44 / 5, cut to 12, well clear of
    // the bounds that the cases push against.
    s.sampling_freq = 61.44e6;
    s.band_lower = -5e6;
    s.band_upper = 5e6;
    return s;
}

// Each case changes the valid base settings and states the kind, the status, the message fragments
// and the warnings expected. A problem the export has a flag for sets its bit in the status; the
// others leave the status at 0 and show in the message alone.
TEST(ClipApi, CheckClipSettings) {
    struct Case {
        const char* name;
        std::function<void(Clip_Settings&)> change;
        size_t samples;
        Error_Kind kind;
        // Unsigned so that flag words can be written in hex: 0x80000022 is the top bit plus 0x2
        // for the clip ratio and 0x20 for the mode.
        uint32_t status;
        std::vector<std::string> says;   // fragments of the message, in order
        std::vector<std::string> warns;  // one fragment per expected warning
    };
    const auto none = [](Clip_Settings&) {};
    const Case cases[] = {
        {"valid", none, 1000, Error_Kind::None, 0, {}, {}},
        {"export flags in words",
         [](Clip_Settings& s) {
             s.clip_ratio = 0.5;
             s.mode = 3;
         },
         1000,
         Error_Kind::Bad_Setting,
         0x80000022u,
         {"clip ratio must lie between 0.7 and 1.0", "; ", "clip mode must be 0 (clip) or 1 (filter)"},
         {}},
        {"band order",
         [](Clip_Settings& s) { std::swap(s.band_lower, s.band_upper); },
         1000,
         Error_Kind::Bad_Setting,
         0x80000004u,
         {"lower band edge lies above the upper band edge"},
         {}},
        {"both band edges zero",
         [](Clip_Settings& s) {
             s.band_lower = 0;
             s.band_upper = 0;
         },
         1000,
         Error_Kind::Bad_Setting,
         0x80000010u,
         {"both band edges are zero"},
         {}},
        {"sampling frequency above 200 MHz",
         [](Clip_Settings& s) { s.sampling_freq = 245.76e6; },
         1000,
         Error_Kind::Bad_Setting,
         0x80000001u,
         {"above 200 MHz"},
         {}},
        {"sampling frequency NaN is one problem",
         [](Clip_Settings& s) { s.sampling_freq = NAN; },
         1000,
         Error_Kind::Bad_Setting,
         0x80000001u,
         {"above 200 MHz (or not a number)"},
         {}},
        {"sampling frequency above 200 MHz, high rates allowed",
         [](Clip_Settings& s) {
             s.sampling_freq = 245.76e6;
             s.allow_high_rate = true;
         },
         1000,
         Error_Kind::None,
         0,
         {},
         {}},
        {"high rates allowed, NaN still refused",
         [](Clip_Settings& s) {
             // Allowing high rates removes the 200 MHz flag that otherwise catches NaN, so the
             // check for a positive number has to refuse it, and the status is then 0.
             s.sampling_freq = NAN;
             s.allow_high_rate = true;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"sampling frequency must be a positive number of Hz (it is nan)"},
         {}},
        {"high rates allowed, the IF bound stays",
         [](Clip_Settings& s) {
             s.sampling_freq = 245.76e6;
             s.allow_high_rate = true;
             s.if_output = true;
             // Below half the sampling frequency, which is 122.88 MHz, so only the fixed 100 MHz
             // bound can refuse it.
             s.if_freq = 110e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0x80000008u,
         {"between -100 MHz and +100 MHz"},
         {}},
        {"sampling frequency zero",
         [](Clip_Settings& s) { s.sampling_freq = 0; },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"sampling frequency must be a positive number of Hz (it is 0)"},
         {}},
        {"sampling frequency negative, clipping",
         [](Clip_Settings& s) {
             // The sampling frequency is checked in the clipping mode too, although no ratio is
             // derived from it there.
             s.mode = 0;
             s.sampling_freq = -61.44e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"sampling frequency must be a positive number of Hz (it is -61440000)"},
         {}},
        {"given ratio 1",
         [](Clip_Settings& s) { s.bandwidth_ratio = 1; },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"bandwidth ratio 1 is below 2"},
         {}},
        {"given ratio negative",
         [](Clip_Settings& s) { s.bandwidth_ratio = -4; },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"bandwidth ratio -4 is below 2"},
         {}},
        {"given ratio at half the samples",
         [](Clip_Settings& s) { s.bandwidth_ratio = 500; },
         1000,
         Error_Kind::None,
         0,
         {},
         {}},
        {"given ratio above half the samples",
         [](Clip_Settings& s) { s.bandwidth_ratio = 501; },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"bandwidth ratio 501 is above half the sample count (500)"},
         {}},
        {"given huge ratio, sample count unknown",
         [](Clip_Settings& s) { s.bandwidth_ratio = 100000; },
         0,
         Error_Kind::None,
         0,
         {},
         {}},
        {"given ratio 2 band-limits nothing",
         [](Clip_Settings& s) { s.bandwidth_ratio = 2; },
         1000,
         Error_Kind::None,
         0,
         {},
         {"nothing is band-limited"}},
        {"derived ratio 2 band-limits nothing",
         [](Clip_Settings& s) {
             s.sampling_freq = 122.88e6;
             // Half the width is 50 MHz, and 122.88 / 50 = 2.46 is cut to 2: allowed, but with a
             // warning.
             s.band_lower = -50e6;
             s.band_upper = 50e6;
         },
         1000,
         Error_Kind::None,
         0,
         {},
         {"derived as 2: the shaping filter passes everything below half the sampling frequency"}},
        {"derived ratio 2 in the clipping mode is no concern",
         [](Clip_Settings& s) {
             s.mode = 0;
             s.sampling_freq = 122.88e6;
             s.band_lower = -50e6;
             s.band_upper = 50e6;
         },
         1000,
         Error_Kind::None,
         0,
         {},
         {}},
        {"derived ratio below 2",
         [](Clip_Settings& s) {
             // 61.44 / 40 = 1.536 is cut to 1, one below the smallest ratio accepted.
             s.band_lower = -40e6;
             s.band_upper = 40e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"too wide for the sampling frequency: the derived bandwidth ratio 1 is below 2"},
         {}},
        {"derived ratio beyond 32 bits",
         [](Clip_Settings& s) {
             // Dividing 61.44e6 by 1e-11 gives about 6e18, far above the 2147483647 that a 32-bit
             // ratio can hold. The check must come before the conversion, which would be undefined
             // for such a value.
             s.band_lower = -1e-11;
             s.band_upper = 1e-11;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"leaves the 32-bit range"},
         {}},
        {"band edges not numbers",
         [](Clip_Settings& s) {
             s.mode = 0;
             // Refused even in the clipping mode, which has no use for the edges.
             s.band_lower = NAN;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"band edges must be finite"},
         {}},
        {"IF beyond half the sampling frequency",
         [](Clip_Settings& s) {
             s.if_output = true;
             s.if_freq = 40e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0,
         {"IF frequency 40000000 Hz lies beyond half the sampling frequency (30720000 Hz)"},
         {}},
        {"IF at half the sampling frequency",
         [](Clip_Settings& s) {
             s.if_output = true;
             // Exactly minus half of 61.44 MHz: the limit itself is allowed, on the negative side
             // as well.
             s.if_freq = -30.72e6;
         },
         1000,
         Error_Kind::None,
         0,
         {},
         {}},
        {"IF beyond 100 MHz is an export flag too",
         [](Clip_Settings& s) {
             s.sampling_freq = 200e6;
             s.if_output = true;
             // Breaks two rules at once: the fixed 100 MHz bound and half of 200 MHz. Only the
             // first has an export flag, while the message reports both.
             s.if_freq = 100.5e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0x80000008u,
         {"between -100 MHz and +100 MHz", "; ", "beyond half the sampling frequency"},
         {}},
        {"IF output without a frequency",
         [](Clip_Settings& s) { s.if_output = true; },
         1000,
         Error_Kind::None,
         0,
         {},
         {"IF output without an IF frequency"}},
        {"IF frequency unused without IF output",
         [](Clip_Settings& s) { s.if_freq = 40e6; },
         1000,
         Error_Kind::None,
         0,
         {},
         {}},
        {"filtering needs 95 samples", none, 94, Error_Kind::Processing, CLIP_STATUS_TOO_SHORT, {"too short"}, {}},
        {"95 samples suffice", none, 95, Error_Kind::None, 0, {}, {}},
        {"clipping takes few samples", [](Clip_Settings& s) { s.mode = 0; }, 3, Error_Kind::None, 0, {}, {}},
        {"more samples than a job takes",
         none,
         size_t{1} << 31,
         Error_Kind::Bad_Setting,
         0,
         {"2147483648 samples; a job takes at most 2147483647", "in parts"},
         {}},
        {"problems are collected",
         [](Clip_Settings& s) {
             s.clip_ratio = 1.5;
             s.bandwidth_ratio = 1;
             s.if_output = true;
             // Just over the limit of 30.72 MHz. Of the three problems only the clip ratio has a
             // flag, so the status is 0x80000002 while the message lists all three in the order
             // checked.
             s.if_freq = 31e6;
         },
         1000,
         Error_Kind::Bad_Setting,
         0x80000002u,
         {"clip ratio", "; ", "bandwidth ratio 1", "; ", "IF frequency 31000000 Hz"},
         {}},
    };
    for (const Case& c : cases) {
        Clip_Settings s = Checked_Base();
        c.change(s);
        oskel::api::Warnings warnings;
        const Error e = oskel::api::Check_Clip_Settings(s, c.samples, &warnings);
        EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.message;
        // The top bit makes a flag status negative as a signed number, so it is cast before the
        // comparison with the hex words.
        EXPECT_EQ(static_cast<uint32_t>(e.status), c.status) << c.name;
        size_t from = 0;
        for (const std::string& part : c.says) {
            const size_t at = e.message.find(part, from);
            EXPECT_NE(at, std::string::npos) << c.name << ": \"" << part << "\" in \"" << e.message << "\"";
            // The next search starts behind this match, which enforces the order of the fragments.
            // It also makes each \"; \" in a list the separator between two problems.
            if (at != std::string::npos) from = at + part.size();
        }
        if (c.says.empty()) {
            // A case that expects no fragment expects no message at all.
            EXPECT_EQ(e.message, "") << c.name;
        }
        // Asserted, not just expected, because the loop below indexes both lists with one counter.
        ASSERT_EQ(warnings.size(), c.warns.size()) << c.name;
        for (size_t w = 0; w < warnings.size(); ++w) {
            EXPECT_NE(warnings[w].find(c.warns[w]), std::string::npos) << c.name << ": " << warnings[w];
        }
    }
}

TEST(ClipApi, SettingProblemsNameTheFieldTheValueAndTheLimit) {
    struct Expected {
        std::vector<std::string> fields;
        // An empty value or limit means the problem has none to give, as when no edge and no ratio
        // is set. For swapped edges the value is the lower edge, 5 MHz, and the limit is the upper
        // one, -5 MHz.
        std::optional<double> value, limit;
    };
    struct Case {
        const char* name;
        std::function<void(Clip_Settings&)> change;
        size_t samples;
        std::vector<Expected> problems;  // in the order checked
    };
    const Case cases[] = {
        {"ratio below", [](Clip_Settings& s) { s.clip_ratio = 0.5; }, 1000, {{{"clip_ratio"}, 0.5, 0.7}}},
        {"ratio above", [](Clip_Settings& s) { s.clip_ratio = 1.5; }, 1000, {{{"clip_ratio"}, 1.5, 1.0}}},
        {"ratio NaN", [](Clip_Settings& s) { s.clip_ratio = NAN; }, 1000, {{{"clip_ratio"}, NAN, std::nullopt}}},
        {"fs above 200 MHz",
         [](Clip_Settings& s) { s.sampling_freq = 3e8; },
         1000,
         {{{"sampling_freq", "allow_high_rate"}, 3e8, 2e8}}},
        {"fs zero, clipping",
         [](Clip_Settings& s) {
             s.mode = 0;
             // Value and limit are both 0 here, because the limit is exclusive: zero itself is
             // refused.
             s.sampling_freq = 0;
         },
         1000,
         {{{"sampling_freq"}, 0.0, 0.0}}},
        {"edges swapped",
         [](Clip_Settings& s) { std::swap(s.band_lower, s.band_upper); },
         1000,
         {{{"band_lower", "band_upper"}, 5e6, -5e6}}},
        {"no edges, no ratio",
         [](Clip_Settings& s) { s.band_lower = s.band_upper = 0; },
         1000,
         {{{"band_lower", "band_upper", "bandwidth_ratio"}, std::nullopt, std::nullopt}}},
        {"ratio above N/2", [](Clip_Settings& s) { s.bandwidth_ratio = 600; }, 1000, {{{"bandwidth_ratio"}, 600, 500}}},
        {"IF beyond fs/2, below",
         [](Clip_Settings& s) {
             s.if_output = true;
             // The limit reported takes the sign of the value, so -40 MHz is held against -30.72
             // MHz.
             s.if_freq = -40e6;
         },
         1000,
         {{{"if_freq"}, -40e6, -30.72e6}}},
        {"mode and ratio together",
         [](Clip_Settings& s) {
             // Set before the clip ratio yet reported after it: the order of problems follows the
             // checks, not the assignments.
             s.mode = 3;
             s.clip_ratio = 0.2;
         },
         1000,
         {{{"clip_ratio"}, 0.2, 0.7}, {{"mode"}, 3, std::nullopt}}},
        {"too short for the filter", [](Clip_Settings&) {}, 60, {{{"iq"}, 60, 95}}},
    };
    for (const Case& c : cases) {
        Clip_Settings s = Checked_Base();
        c.change(s);
        // Passes no place for warnings, which a caller interested only in errors may do.
        const Error e = oskel::api::Check_Clip_Settings(s, c.samples, nullptr);
        ASSERT_EQ(e.problems.size(), c.problems.size()) << c.name << ": " << e.message;
        for (size_t k = 0; k < c.problems.size(); ++k) {
            const oskel::api::Setting_Problem& p = e.problems[k];
            const Expected& x = c.problems[k];
            EXPECT_EQ(p.fields, x.fields) << c.name;
            // Must hold before the values are read below, since an empty optional has nothing to
            // dereference.
            ASSERT_EQ(p.value.has_value(), x.value.has_value()) << c.name;
            if (x.value) {
                // NaN never equals itself, so two NaNs are accepted as equal by a separate test.
                EXPECT_TRUE(*p.value == *x.value || (std::isnan(*p.value) && std::isnan(*x.value))) << c.name;
            }
            EXPECT_EQ(p.limit, x.limit) << c.name;
            // The reason names no field; the message puts them before it.
            for (const char* field : {"clip_ratio", "sampling_freq", "band_lower", "bandwidth_ratio", "if_freq"}) {
                EXPECT_EQ(p.reason.find(field), std::string::npos) << c.name << ": " << p.reason;
            }
        }
        EXPECT_EQ(e.field(), c.problems[0].fields[0]) << c.name;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the message begins with the first field.
        EXPECT_EQ(e.message.rfind(c.problems[0].fields[0], 0), 0u) << c.name << ": " << e.message;
        EXPECT_EQ(e.message, oskel::api::Describe(e)) << c.name;
    }
}

TEST(ClipApi, DescribeNamesEachFieldAsTheFaceDoes) {
    Clip_Settings s;
    s.sampling_freq = 61.44e6;
    // The band edges and the ratio keep their defaults, which adds the second problem expected
    // below.
    s.clip_ratio = 0.5;
    s.mode = 1;
    const Error e = oskel::api::Check_Clip_Settings(s, 1000, nullptr);
    // Fixes the layout: field names joined by commas, a colon, the reason, and a semicolon between
    // problems.
    EXPECT_EQ(oskel::api::Describe(e),
              "clip_ratio: clip ratio must lie between 0.7 and 1.0; band_lower, band_upper, bandwidth_ratio: both band "
              "edges are zero: the filtering mode needs the band edges or a bandwidth ratio");
    EXPECT_EQ(oskel::api::Describe(e), e.message);
    // A face that gives two fields one name writes it once.
    const auto face = [](std::string_view field) -> std::string {
        if (field == "band_lower" || field == "band_upper") return "band";
        return "<" + std::string(field) + ">";
    };
    EXPECT_EQ(oskel::api::Describe(e, face),
              "<clip_ratio>: clip ratio must lie between 0.7 and 1.0; band, <bandwidth_ratio>: both band edges are "
              "zero: the filtering mode needs the band edges or a bandwidth ratio");
    // Without problems the message is the description.
    const Error plain = oskel::api::Make_Error(Error_Kind::File, "out.wv: No space left on device");
    EXPECT_EQ(oskel::api::Describe(plain, face), "out.wv: No space left on device");
}

TEST(ClipApi, StatusMessagesNameEveryStatus) {
    // Kept by hand, so a new status code must be added here to be covered.
    const int32_t statuses[] = {CLIP_STATUS_ENGINE,     CLIP_STATUS_FILTER_DESIGN, CLIP_STATUS_CCDF,
                                CLIP_STATUS_FILE,       CLIP_STATUS_MEMORY,        CLIP_STATUS_TOO_SHORT,
                                CLIP_STATUS_NOT_FINITE, CLIP_STATUS_NO_RECORD};
    std::vector<std::string> seen;
    for (int32_t s : statuses) {
        const std::string m = oskel::api::Clip_Status_Message(s);
        EXPECT_EQ(m.find("unknown"), std::string::npos) << s;
        // Counts how often the text came up before, so two codes that share a message fail.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
        seen.push_back(m);
    }
    // A status with the top bit set is read as a set of flags, and each set bit adds its own text,
    // joined like the problems of a check.
    EXPECT_EQ(oskel::api::Clip_Status_Message(
                  static_cast<int32_t>(0x80000000u | CLIP_FLAG_CLIP_RATIO | CLIP_FLAG_OUTPUT_FORMAT)),
              "clip ratio must lie between 0.7 and 1.0; output format must be tagged or text");
    // Zero would mean success, so a positive number without a meaning is used to reach the
    // fallback text.
    EXPECT_NE(oskel::api::Clip_Status_Message(7).find("unknown"), std::string::npos);
}

}  // namespace

namespace {

// Share of a waveform's power in [lower, upper] Hz, from a direct DFT.
double Band_Share(const std::vector<double>& i, const std::vector<double>& q, double fs, double lower, double upper) {
    const size_t n = i.size();
    double inside = 0.0, total = 0.0;
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // Reducing k * t modulo n in whole numbers keeps the angle within one turn, where the
            // sine and cosine lose no precision to a large argument.
            sum += std::complex<double>(i[t], q[t]) * std::polar(1.0, -2 * std::numbers::pi * double(k * t % n) / n);
        }
        // The upper half of the bins holds the negative frequencies. With 1024 bins at 61.44 MHz
        // the spacing is 60 kHz, bin 1023 is -60 kHz and bin 512 is -30.72 MHz.
        const double f = (k < n / 2 ? double(k) : double(k) - double(n)) * fs / double(n);
        const double p = std::norm(sum);
        total += p;
        if (f >= lower && f <= upper) inside += p;
    }
    return inside / total;
}

}  // namespace

TEST(ClipApi, TheBandNamedIsTheBandFilteredWhetherTheRatioIsGivenOrDerived) {
    // Carriers inside 7 ... 17 MHz at 61.44 MHz: a filter left at 0 Hz
    // removes nearly all of them.
    const double fs = 61.44e6, lower = 7e6, upper = 17e6;
    std::vector<double> freqs;
    // Gives 11 carriers from 7.5 to 16.5 MHz. The end value leaves room for the rounding of
    // repeated additions, which could otherwise drop the last one.
    for (double f = 7.5e6; f < 16.6e6; f += 0.9e6) freqs.push_back(f);
    const Wave wave = Carriers(1024, fs, freqs, 1.0);
    struct Case {
        const char* name;
        // Zero asks for the ratio to be derived from the band edges.
        int32_t ratio;
        bool centre;
        bool centred;    // expected
        bool band_kept;  // more than 99 % of the output's power in the band
        bool warned;     // a warning that the band is not centred
    };
    // The centring setting matters only when the ratio is given: with a derived ratio the band is
    // centred either way. The last case is the one where the filter stays at 0 Hz, loses the band
    // and has to warn.
    const Case cases[] = {
        {"derived ratio", 0, true, true, true, false},
        {"given ratio", 12, true, true, true, false},
        {"derived ratio, export's rule", 0, false, true, true, false},
        {"given ratio, export's rule", 12, false, false, false, true},
    };
    for (const Case& c : cases) {
        Clip_Settings s;
        s.sampling_freq = fs;
        s.band_lower = lower;
        s.band_upper = upper;
        s.bandwidth_ratio = c.ratio;
        s.centre_band = c.centre;
        Clip_Result r;
        ASSERT_FALSE(Clip(wave.i, wave.q, s, &r)) << c.name;
        EXPECT_EQ(r.band_centred, c.centred) << c.name;
        // Half of the 10 MHz band is 5 MHz, and 61.44 / 5 cuts to 12, the same number as the given
        // ratio, so the cases differ in centring alone.
        EXPECT_EQ(r.bandwidth_ratio, c.ratio != 0 ? c.ratio : static_cast<int32_t>(std::floor(fs / 5e6))) << c.name;
        const double share = Band_Share(r.i, r.q, fs, lower, upper);
        EXPECT_EQ(share > 0.99, c.band_kept) << c.name << ": " << share;
        const bool warned = std::any_of(r.warnings.begin(), r.warnings.end(), [](const std::string& w) {
            return w.find("not centred for the filter") != std::string::npos;
        });
        EXPECT_EQ(warned, c.warned) << c.name;
    }
    // The given ratio's filter is the derived one's when both are the same number.
    Clip_Settings given, derived;
    for (Clip_Settings* s : {&given, &derived}) {
        s->sampling_freq = fs;
        s->band_lower = lower;
        s->band_upper = upper;
    }
    // Again 12, so the two jobs have nothing left to differ in and must agree exactly.
    given.bandwidth_ratio = static_cast<int32_t>(std::floor(fs / 5e6));
    Clip_Result a, b;
    ASSERT_FALSE(Clip(wave.i, wave.q, given, &a));
    ASSERT_FALSE(Clip(wave.i, wave.q, derived, &b));
    EXPECT_EQ(a.i, b.i);
    EXPECT_EQ(a.q, b.q);
}

TEST(ClipApi, HighRatesRunTheFilteringModeAboveTheExportsBound) {
    // A 40 MHz band centred at 60 MHz of a 245.76 MHz waveform.
    const double fs = 245.76e6, lower = 40e6, upper = 80e6;
    std::vector<double> freqs;
    // Gives 23 carriers from 41 to 78.4 MHz, all inside the 40 to 80 MHz band.
    for (double f = 41e6; f < 79.5e6; f += 1.7e6) freqs.push_back(f);
    Wave wave = Carriers(2048, fs, freqs, 1.0);
    // And a tone far outside it, which only a filter removes.
    for (size_t k = 0; k < wave.i.size(); ++k) {
        const double turn = 2 * std::numbers::pi * -90e6 / fs * static_cast<double>(k);
        wave.i[k] += 0.1 * std::cos(turn);
        wave.q[k] += 0.1 * std::sin(turn);
    }
    // Shows that the tone counts before the job runs; without this, the 0.995 demanded afterwards
    // could be met by a filter that did nothing.
    ASSERT_LT(Band_Share(wave.i, wave.q, fs, lower, upper), 0.99);
    Clip_Settings s;
    s.sampling_freq = fs;
    s.band_lower = lower;
    s.band_upper = upper;
    s.clip_ratio = 0.7;
    Clip_Result refused;
    const Error e = Clip(wave.i, wave.q, s, &refused);
    // The same settings must first be refused, so that the runs below succeed because of
    // allow_high_rate and nothing else.
    ASSERT_EQ(e.kind, Error_Kind::Bad_Setting);
    EXPECT_EQ(static_cast<uint32_t>(e.status), 0x80000001u);
    EXPECT_EQ(e.problems.at(0).fields, (std::vector<std::string>{"sampling_freq", "allow_high_rate"}));
    EXPECT_NE(e.message.find("iterative method"), std::string::npos) << e.message;
    EXPECT_TRUE(refused.i.empty());

    s.allow_high_rate = true;
    // One round derives the ratio, the other gives 13, which differs from the derived 12 so that
    // ignoring the given number would show.
    for (int32_t ratio : {0, 13}) {
        s.bandwidth_ratio = ratio;
        Clip_Result r;
        ASSERT_FALSE(Clip(wave.i, wave.q, s, &r)) << ratio;
        EXPECT_TRUE(r.band_centred) << ratio;
        EXPECT_EQ(r.bandwidth_ratio, ratio != 0 ? ratio : 12) << ratio;  // floor(245.76 / 20)
        // The tone and the regrowth the clip makes are filtered away.
        EXPECT_GT(Band_Share(r.i, r.q, fs, lower, upper), 0.995) << ratio;
        // Measured by the test's own direct method and not the library's figure: the job must
        // lower the PAPR by more than 1 dB, or the filter check could pass without any clipping.
        EXPECT_LT(oskel_test::Papr_Direct(r.i, r.q), oskel_test::Papr_Direct(wave.i, wave.q) - 1.0) << ratio;
        EXPECT_NEAR(r.output_papr.complex_envelope, oskel_test::Papr_Direct(r.i, r.q), 1e-9) << ratio;
    }
    // The job depends on its frequencies only through their ratios: the
    // same job at half the rate, within the export's bound, is the same bytes.
    Clip_Settings half = s;
    half.allow_high_rate = false;
    // Halving a double is exact, so the ratios between rate, band centre and band width stay the
    // same to the last bit. That is what allows equality below without a tolerance, and 122.88 MHz
    // needs no allowance for high rates.
    half.sampling_freq = fs / 2;
    half.band_lower = lower / 2;
    half.band_upper = upper / 2;
    for (int32_t ratio : {0, 13}) {
        s.bandwidth_ratio = half.bandwidth_ratio = ratio;
        Clip_Result high, low;
        ASSERT_FALSE(Clip(wave.i, wave.q, s, &high));
        ASSERT_FALSE(Clip(wave.i, wave.q, half, &low));
        EXPECT_EQ(high.i, low.i) << ratio;
        EXPECT_EQ(high.q, low.q) << ratio;
    }
}
