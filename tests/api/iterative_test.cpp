/*
 * Checks the iterative reducer, which repeatedly clips a waveform and removes what falls outside
 * its channels, to lower the peak-to-average power ratio (PAPR). The inputs are sums of tones on
 * exact DFT bins, so their power and spectrum are known in advance, and PAPR and bin power are
 * recomputed here directly instead of being taken from the result alone. The tests cover the
 * output spectrum, the stop rules, the search for a target PAPR, transforms composed of shorter
 * ones, and the refusal of bad input. Several of them make one run first and derive the limits of
 * later runs from its figures.
 */
#include "oskel/iterative_reducer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "tests/test_support.h"

namespace oskel::api {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Both parts are created with equal length and zeroed; size() reads i alone, so code that changes
// one part has to keep q in step.
struct Wave {
    std::vector<double> i, q;
    explicit Wave(size_t n = 0) : i(n, 0.0), q(n, 0.0) {}
    size_t size() const { return i.size(); }
    cd at(size_t k) const { return {i[k], q[k]}; }
};

// Random-phase tones on the grid fs/n at the given bin indices (negative
// for negative frequencies), summed directly: a multi-carrier-like signal
// whose spectrum is known without any transform.
Wave Multitone(size_t n, const std::vector<int>& bins, unsigned seed) {
    // A fixed seed repeats the same phases from run to run. Each tone has amplitude 1 and sits on
    // its own bin, so the mean power equals the number of tones: 201 bins give 201.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phase(0.0, 2 * kPi);
    Wave w(n);
    for (int b : bins) {
        const double p = phase(rng);
        for (size_t k = 0; k < n; ++k) {
            const cd v = std::polar(1.0, 2 * kPi * b * static_cast<double>(k) / static_cast<double>(n) + p);
            w.i[k] += v.real();
            w.q[k] += v.imag();
        }
    }
    return w;
}

// Both ends are included: -100 to 100 yields 201 bins. A first above last yields none.
std::vector<int> Bin_Range(int first, int last) {
    std::vector<int> bins;
    for (int b = first; b <= last; ++b) bins.push_back(b);
    return bins;
}

// Power at bin b of the direct DFT.
double Bin_Power(const std::vector<double>& i, const std::vector<double>& q, int b) {
    const size_t n = i.size();
    cd sum = 0;
    for (size_t k = 0; k < n; ++k) {
        sum += cd(i[k], q[k]) * std::polar(1.0, -2 * kPi * b * static_cast<double>(k) / static_cast<double>(n));
    }
    // Dividing by n * n makes a tone of amplitude 1 on bin b read as 1, whatever the length,
    // because its n terms add up in phase to a magnitude of n.
    return std::norm(sum) / static_cast<double>(n * n);
}

using oskel_test::Papr_Direct;

// Only these four settings are filled in. The others, among them the target and the EVM limit,
// keep their defaults, and tests that need them set them afterwards.
Iterative_Settings Settings(double fs, std::vector<Channel> channels, double level_db, int32_t iterations) {
    Iterative_Settings s;
    s.sampling_freq = fs;
    s.channels = std::move(channels);
    s.clip_level_db = level_db;
    s.iterations = iterations;
    return s;
}

TEST(IterativeReducer, LowersPaprAndKeepsTheSpectrumInsideTheChannels) {
    // Lengths of a power of two and not; one channel and two with a gap.
    struct Case {
        const char* name;
        size_t n;
        double fs;
        std::vector<int> bins;          // occupied bins of the input
        // Given as centre and width. The edges fall half-way or so between bins: in the first case
        // bins are 1 kHz apart and 201 kHz reaches 100.5 kHz to each side, so bin 100 is inside
        // and bin 101 outside.
        std::vector<Channel> channels;  // Hz
        std::vector<int> outside;       // bins that must be empty afterwards
    } cases[] = {
        {"one channel, 1024", 1024, 1024e3, Bin_Range(-100, 100), {{0.0, 201e3}}, {-101, 101, -300, 400, 511}},
        {"one offset channel, 1500", 1500, 15e6, Bin_Range(100, 260), {{1.8e6, 1.61e6}}, {99, 261, -180, 0, 700}},
        {"two channels, 1200",
         1200,
         12e6,
         [] {
             std::vector<int> b = Bin_Range(-200, -101);
             for (int k = 101; k <= 200; ++k) b.push_back(k);
             return b;
         }(),
         {{-1.505e6, 0.995e6}, {1.505e6, 0.995e6}},
         {-201, -100, 0, 100, 201, 500}},
    };
    for (const Case& c : cases) {
        const Wave in = Multitone(c.n, c.bins, 5);
        Iterative_Result r;
        ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, Settings(c.fs, c.channels, 4.0, 6), &r)) << c.name;
        EXPECT_EQ(r.iterations, 6) << c.name;
        // With neither a target nor an EVM limit nothing stops the run early, so the last iterate
        // is the one returned.
        EXPECT_EQ(r.chosen, 6) << c.name;
        EXPECT_EQ(r.stop, Stop_Reason::Iterations) << c.name;
        ASSERT_EQ(r.papr_db.size(), 6u);
        ASSERT_EQ(r.evm_percent.size(), 6u);
        ASSERT_EQ(r.clip.i.size(), c.n);
        // Computed here from the samples, so the figures reported by the reducer are checked
        // against an independent value.
        const double in_papr = Papr_Direct(in.i, in.q);
        const double out_papr = Papr_Direct(r.clip.i, r.clip.q);
        EXPECT_NEAR(r.papr_db.back(), out_papr, 1e-9) << c.name;
        EXPECT_LT(out_papr, in_papr - 2.0) << c.name << ": from " << in_papr;
        // Later iterates come closer to the clip level.
        EXPECT_LT(r.papr_db.back(), r.papr_db.front()) << c.name;
        EXPECT_GT(r.evm_percent.back(), 1.0) << c.name;
        EXPECT_NEAR(r.clip.output_papr.complex_envelope, out_papr, 1e-6) << c.name;
        EXPECT_TRUE(r.clip.output_ccdf.valid);
        // Tones of unit amplitude on distinct bins have a mean power of 1 each, so the sum is the
        // number of bins.
        const double mean = 1.0 * static_cast<double>(c.bins.size());
        // A power of 1e-24 of the mean is an amplitude of 1e-12 of the RMS, which is rounding
        // level: the last step has to be the removal of what lies outside the channels, since
        // clipping afterwards would spread power there again.
        for (int b : c.outside) EXPECT_LT(Bin_Power(r.clip.i, r.clip.q, b), 1e-24 * mean) << c.name << " bin " << b;
        // The threshold is set from the RMS: sqrt(mean power) x 10^(4/20).
        EXPECT_NEAR(r.clip_amplitude, std::sqrt(mean) * std::pow(10.0, 0.2), 1e-9 * std::sqrt(mean)) << c.name;
    }
}

TEST(IterativeReducer, MaskIsFlatUpToTheChannelEdge) {
    // With a clip level far above the peak only the mask acts: tones on the
    // channel's edge bins pass unchanged, one bin beyond is removed.
    const size_t n = 1000;
    const double fs = 10e6;  // 10 kHz bins
    // The channel below is 1 MHz wide about 0, so its edges lie exactly on bins -50 and 50. This
    // pins down that an edge bin belongs to the channel.
    Wave in = Multitone(n, {-50, 0, 50}, 6);
    const Wave beyond = Multitone(n, {-51, 51}, 7);
    Wave mixed = in;
    for (size_t k = 0; k < n; ++k) {
        mixed.i[k] += 0.5 * beyond.i[k];
        mixed.q[k] += 0.5 * beyond.q[k];
    }
    Iterative_Result r;
    // Three unit tones and two of half amplitude peak at 4 at most, while 30 dB over their RMS of
    // about 1.87 is near 59. No sample is clipped, so any change comes from the mask.
    ASSERT_FALSE(Reduce_Papr_Iteratively(mixed.i, mixed.q, Settings(fs, {{0.0, 1e6}}, 30.0, 1), &r));
    for (size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(r.clip.i[k], in.i[k], 1e-9);
        EXPECT_NEAR(r.clip.q[k], in.q[k], 1e-9);
    }
}

TEST(IterativeReducer, EvmIsMeasuredAgainstTheInputInsideTheChannels) {
    // What the mask takes away outside the channels is no error: with the
    // clip level above the peak the first iterate is the in-band input, at
    // EVM 0, and meets any limit. Each iterate's EVM is the in-band EVM
    // of the quality figures.
    const size_t n = 2000;
    const double fs = 2e6;  // 1 kHz bins
    Wave in = Multitone(n, Bin_Range(-200, 200), 12);
    const Wave outside = Multitone(n, {600, -700}, 13);
    for (size_t k = 0; k < n; ++k) {
        in.i[k] += 0.3 * outside.i[k];
        in.q[k] += 0.3 * outside.q[k];
    }
    const std::vector<Channel> channel{{0.0, 401e3}};
    Iterative_Settings s = Settings(fs, channel, 30.0, 1);
    // A limit this small is met only if the removed tones do not count. They amount to about 2
    // percent of the RMS, so an error measured over the whole band would break it at the first
    // iterate.
    s.max_evm_percent = 1e-6;
    Iterative_Result r;
    ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, s, &r));
    EXPECT_EQ(r.chosen, 1);
    EXPECT_LT(r.evm_percent[0], 1e-9);

    // Now at a level that does clip, so the in-band error is no longer zero and can be compared
    // with the figure Measure_Quality computes from the same input and output.
    ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, Settings(fs, channel, 4.0, 3), &r));
    Quality_Options options;
    options.sampling_freq = fs;
    options.channels = channel;
    Quality q;
    ASSERT_FALSE(Measure_Quality(in.i, in.q, r.clip.i, r.clip.q, options, &q));
    ASSERT_TRUE(q.in_band_evm_percent.has_value());
    EXPECT_NEAR(r.evm_percent.back(), *q.in_band_evm_percent, 1e-9);
    // The figure without channels also counts the tones at bins 600 and -700 that the mask took
    // away, so it has to be the larger one.
    EXPECT_GT(q.evm.rms_percent, *q.in_band_evm_percent);
}

// The clip level is relative to the RMS, so scaling the input by 1e5 may only scale the output. A
// fixed threshold or an absolute tolerance inside the reducer would show up here.
TEST(IterativeReducer, OutputScalesWithTheInput) {
    const Wave in = Multitone(2048, Bin_Range(-300, 300), 8);
    Wave big = in;
    for (size_t k = 0; k < in.size(); ++k) {
        big.i[k] *= 1e5;
        big.q[k] *= 1e5;
    }
    const Iterative_Settings s = Settings(30.72e6, {{0.0, 9.1e6}}, 5.0, 4);
    Iterative_Result a, b;
    ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, s, &a));
    ASSERT_FALSE(Reduce_Papr_Iteratively(big.i, big.q, s, &b));
    // The sample tolerance is taken relative to the output peak, because individual samples can be
    // close to zero, where a relative comparison would mean nothing.
    double peak = 0;
    for (size_t k = 0; k < in.size(); ++k) peak = std::max(peak, std::abs(cd(a.clip.i[k], a.clip.q[k])));
    for (size_t k = 0; k < in.size(); ++k) {
        EXPECT_NEAR(b.clip.i[k], 1e5 * a.clip.i[k], 1e-9 * 1e5 * peak);
        EXPECT_NEAR(b.clip.q[k], 1e5 * a.clip.q[k], 1e-9 * 1e5 * peak);
    }
    // PAPR and EVM are ratios, so they must agree without any scaling.
    for (size_t t = 0; t < a.papr_db.size(); ++t) {
        EXPECT_NEAR(a.papr_db[t], b.papr_db[t], 1e-9);
        EXPECT_NEAR(a.evm_percent[t], b.evm_percent[t], 1e-9);
    }
}

TEST(IterativeReducer, StopRules) {
    const size_t n = 2048;
    const double fs = 20.48e6;
    const std::vector<Channel> channel{{0.0, 6.01e6}};
    const Wave in = Multitone(n, Bin_Range(-300, 300), 9);
    const double in_papr = Papr_Direct(in.i, in.q);
    // A run with no stop rule records the PAPR and EVM of ten iterates. The cases below place
    // their limits between these figures, so each one has a known stopping point.
    Iterative_Result all;
    ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, Settings(fs, channel, 3.0, 10), &all));
    ASSERT_EQ(all.iterations, 10);
    // EVM grows with each iterate, PAPR falls: what the stop rules rely on.
    for (int t = 1; t < 10; ++t) EXPECT_GE(all.evm_percent[t], all.evm_percent[t - 1]);

    // Iterates count from 1 and the vectors from 0, so papr_db[2] belongs to iterate 3. A chosen
    // value of 0 stands for the unchanged input, returned when the target is met at the outset or
    // when even the first iterate breaks the EVM limit.
    struct Case {
        const char* name;
        std::optional<double> target, max_evm;
        int32_t chosen, iterations;
        Stop_Reason stop;
        size_t warnings;
    } cases[] = {
        // The target lies between iterate 3 and 4: stop at 4.
        {"target", (all.papr_db[2] + all.papr_db[3]) / 2, std::nullopt, 4, 4, Stop_Reason::Target_Met, 0},
        {"target already met", in_papr + 0.5, std::nullopt, 0, 0, Stop_Reason::Target_Met, 0},
        // The limit lies between iterate 5 and 6: keep 5, having computed 6.
        {"EVM limit", std::nullopt, (all.evm_percent[4] + all.evm_percent[5]) / 2, 5, 6, Stop_Reason::Evm_Limit, 0},
        {"EVM limit no iterate meets", std::nullopt, all.evm_percent[0] / 2, 0, 1, Stop_Reason::Evm_Limit, 1},
        {"EVM limit never reached", std::nullopt, all.evm_percent[9] * 2, 10, 10, Stop_Reason::Iterations, 0},
        // A missed target is stated in a warning.
        {"target unreachable", 0.5, std::nullopt, 10, 10, Stop_Reason::Iterations, 1},
    };
    for (const Case& c : cases) {
        Iterative_Settings s = Settings(fs, channel, 3.0, 10);
        s.target_papr_db = c.target;
        s.target_search = Target_Search::Fixed_Level;  // the stop rules at the one level given
        s.max_evm_percent = c.max_evm;
        Iterative_Result r;
        ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, s, &r)) << c.name;
        // chosen and iterations differ under an EVM limit, because an iterate must be computed
        // before it is known to be over: with the limit between iterates 5 and 6, six are computed
        // and the fifth is returned.
        EXPECT_EQ(r.chosen, c.chosen) << c.name;
        EXPECT_EQ(r.iterations, c.iterations) << c.name;
        EXPECT_EQ(r.stop, c.stop) << c.name;
        EXPECT_EQ(r.clip.warnings.size(), c.warnings) << c.name;
        // The output is the chosen iterate: the same as a run of that many iterations.
        if (c.chosen == 0) {
            // Compared without a tolerance: when no iterate is chosen the samples must come back
            // exactly, without a pass through the transform.
            EXPECT_EQ(r.clip.i, in.i) << c.name;
            EXPECT_EQ(r.clip.q, in.q) << c.name;
        } else {
            Iterative_Result plain;
            ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, Settings(fs, channel, 3.0, c.chosen), &plain));
            // Exact equality, since an iterate must not depend on how many follow it. It also
            // shows that, after stopping at iterate 6, the fifth is returned and not a later
            // state.
            EXPECT_EQ(r.clip.i, plain.clip.i) << c.name;
            EXPECT_NEAR(Papr_Direct(r.clip.i, r.clip.q), all.papr_db[c.chosen - 1], 1e-9) << c.name;
        }
    }
}

TEST(IterativeReducer, ATargetBeyondTheEvmLimitGivesTheBestClipThatFits) {
    const size_t n = 2048;
    const double fs = 20.48e6;
    const std::vector<Channel> channel{{0.0, 6.01e6}};
    const Wave in = Multitone(n, Bin_Range(-300, 300), 9);
    const double in_papr = Papr_Direct(in.i, in.q);
    // Percent. The tight and the loose limit lead to different best clip levels, so one lucky
    // level cannot satisfy both.
    for (const double limit : {1.0, 4.0}) {
        // The lowest PAPR within the limit over a grid of fixed clip levels.
        double grid_best = in_papr;
        for (double level = 0.0; level <= 12.0; level += 0.1) {
            // Each level runs with the stop rule for the EVM limit, so what comes back is the last
            // iterate within the limit, or the input when there is none. That is why grid_best can
            // start at in_papr.
            Iterative_Settings fixed = Settings(fs, channel, level, 8);
            fixed.max_evm_percent = limit;
            Iterative_Result r;
            ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, fixed, &r));
            grid_best = std::min(grid_best, Papr_Direct(r.clip.i, r.clip.q));
        }
        // Makes sure that the limit leaves room for a real reduction. Otherwise returning the
        // input would be good enough to pass the comparison below.
        ASSERT_LT(grid_best, in_papr - 0.5) << limit;
        // From a level where even the first iterate is over the limit.
        Iterative_Settings s = Settings(fs, channel, 0.0, 8);
        // Out of reach on purpose, so the EVM limit and not the target decides the result. The
        // default target search is left on and has to move away from the 0 dB starting level.
        s.target_papr_db = 0.5;
        s.max_evm_percent = limit;
        Iterative_Result r;
        ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, s, &r));
        // Has to come first: the entry for the chosen iterate is at chosen - 1, which would be out
        // of range for 0.
        ASSERT_GE(r.chosen, 1) << limit;
        EXPECT_LE(r.worst_evm_percent[static_cast<size_t>(r.chosen - 1)], limit) << limit;
        // The grid moves in steps of 0.1 dB, so the search may land on a better level than any in
        // it. It may be worse by 0.02 dB at most.
        EXPECT_LE(Papr_Direct(r.clip.i, r.clip.q), grid_best + 0.02) << limit;
        // target_met is optional, and an empty one does not equal false, so this also requires
        // that the result states the miss.
        EXPECT_EQ(r.target_met, false) << limit;
        ASSERT_FALSE(r.clip.warnings.empty());
        EXPECT_NE(r.clip.warnings.back().find("the EVM limit stopped"), std::string::npos) << r.clip.warnings.back();
    }
}

TEST(IterativeReducer, TargetSearchReachesTheTargetOrStatesTheMiss) {
    const size_t n = 2048;
    const double fs = 20.48e6;
    const std::vector<Channel> channel{{0.0, 6.01e6}};
    const Wave in = Multitone(n, Bin_Range(-300, 300), 9);
    const double in_papr = Papr_Direct(in.i, in.q);
    Iterative_Result fixed;
    // A run without a target, used for two things: its iterates supply a target that lies between
    // two of them, and at the end it shows what the result holds when no target was set.
    ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, Settings(fs, channel, 6.0, 8), &fixed));

    struct Case {
        const char* name;
        double target;
        // Only the starting point here, since the search is free to move the level. The level it
        // ends at is read back from the result.
        double clip_level_db;
        int32_t iterations;
        std::optional<double> max_evm;
        bool met;
        const char* warning;  // in the warning of a miss
    } cases[] = {
        // From a level that clips too little and from one that clips too much.
        {"1 dB down, from 6 dB", in_papr - 1.0, 6.0, 8, std::nullopt, true, ""},
        {"2.5 dB down, from 12 dB", in_papr - 2.5, 12.0, 8, std::nullopt, true, ""},
        {"3 dB down, from 0 dB", in_papr - 3.0, 0.0, 8, std::nullopt, true, ""},
        {"between the fixed level's iterates", (fixed.papr_db[2] + fixed.papr_db[3]) / 2, 6.0, 8, std::nullopt, true,
         ""},
        {"one iterate only", in_papr - 1.5, 6.0, 1, std::nullopt, true, ""},
        {"unreachable", 0.5, 6.0, 8, std::nullopt, false, "clip level and iteration limits"},
        {"held back by the EVM limit", in_papr - 4.0, 6.0, 8, 0.5, false, "EVM limit"},
    };
    for (const Case& c : cases) {
        Iterative_Settings s = Settings(fs, channel, c.clip_level_db, c.iterations);
        s.target_papr_db = c.target;
        s.max_evm_percent = c.max_evm;
        Iterative_Result r;
        ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, s, &r)) << c.name;
        const double out_papr = Papr_Direct(r.clip.i, r.clip.q);
        // Both must hold a value before they are dereferenced below.
        ASSERT_TRUE(r.target_met.has_value()) << c.name;
        ASSERT_TRUE(r.target_distance_db.has_value()) << c.name;
        EXPECT_EQ(*r.target_met, c.met) << c.name;
        // The distance is signed: positive when the output is still above the target, negative
        // when it went below.
        EXPECT_NEAR(*r.target_distance_db, out_papr - c.target, 1e-9) << c.name;
        if (c.met) {
            EXPECT_LE(out_papr, c.target + TARGET_TOLERANCE_DB) << c.name;
            // Meeting the target is two-sided. Clipping well past it would damage the signal more
            // than was asked for, so falling short of the target by more than the tolerance fails
            // as well.
            EXPECT_GE(out_papr, c.target - TARGET_TOLERANCE_DB) << c.name;
            EXPECT_TRUE(r.clip.warnings.empty()) << c.name;
        } else {
            // A miss has to be on the high side, and the last warning must name what held the
            // reduction back.
            EXPECT_GT(out_papr, c.target + TARGET_TOLERANCE_DB) << c.name;
            ASSERT_FALSE(r.clip.warnings.empty()) << c.name;
            EXPECT_NE(r.clip.warnings.back().find("missed"), std::string::npos) << c.name;
            EXPECT_NE(r.clip.warnings.back().find(c.warning), std::string::npos) << c.name;
        }
        // With chosen at 0 the input itself was returned and there is no entry to look up.
        if (c.max_evm && r.chosen > 0) {
            EXPECT_LE(r.worst_evm_percent[static_cast<size_t>(r.chosen - 1)], *c.max_evm) << c.name;
        }
        EXPECT_LE(r.search_passes, TARGET_SEARCH_PASSES) << c.name;
        // The output is what a fixed run at the level found gives.
        Iterative_Settings again = s;
        // Only the level and the search mode change. Target, EVM limit and iteration count stay,
        // so the same stop rules pick the same iterate and the samples can be compared exactly.
        again.clip_level_db = r.clip_level_db;
        again.target_search = Target_Search::Fixed_Level;
        Iterative_Result plain;
        ASSERT_FALSE(Reduce_Papr_Iteratively(in.i, in.q, again, &plain)) << c.name;
        EXPECT_EQ(plain.clip.i, r.clip.i) << c.name;
        EXPECT_EQ(plain.chosen, r.chosen) << c.name;
    }
    // Without a target there is nothing to meet.
    EXPECT_FALSE(fixed.target_met.has_value());
    EXPECT_FALSE(fixed.target_distance_db.has_value());
}

// Without power there is no RMS to set a threshold from and no ratio to form. The call still
// succeeds: it returns the zeros with one warning, no iterates, a PAPR of 0 and a CCDF marked as
// not valid.
TEST(IterativeReducer, AllZeroInputComesBackUnchanged) {
    const Wave zero(512);
    Iterative_Result r;
    ASSERT_FALSE(Reduce_Papr_Iteratively(zero.i, zero.q, Settings(1e6, {{0.0, 2e5}}, 6.0, 8), &r));
    EXPECT_EQ(r.stop, Stop_Reason::No_Power);
    EXPECT_EQ(r.chosen, 0);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(r.clip.i, zero.i);
    EXPECT_EQ(r.clip.q, zero.q);
    EXPECT_EQ(r.clip.warnings.size(), 1u);
    EXPECT_EQ(r.clip.status, CLIP_STATUS_CCDF);
    EXPECT_FALSE(r.clip.output_ccdf.valid);
    EXPECT_EQ(r.clip.output_papr.complex_envelope, 0.0);
}

TEST(IterativeReducer, LongerThanOneTransformGivesTheWholeWaveformResult) {
    // Each length runs once through one transform and once composed of two
    // transforms of at most the given length: the same result to rounding.
    struct Case {
        const char* name;
        size_t n;
        int64_t longest;
    } cases[] = {
        {"power of two, square split", 4096, 64},
        {"mixed factors", 6000, 100},
        {"uneven split", 2310, 70},
        {"split of a large prime factor", 2 * 1009, 1009},
        {"columns fewer than a batch", 5 * 499, 499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double fs = 1e6;
        // The channels are tied to the bin spacing, so each length gets the same layout. They are
        // not symmetric about 0, so a composed transform that mirrored or misplaced bins would
        // give a different output.
        const double bin = fs / static_cast<double>(c.n);
        const Wave w = Multitone(c.n, Bin_Range(-static_cast<int>(c.n) / 10, static_cast<int>(c.n) / 12), 5);
        Iterative_Settings whole = Settings(fs, {{-bin, 0.18 * fs}, {0.3 * fs, 0.05 * fs}}, 3.0, 4);
        Iterative_Settings composed = whole;
        // The one setting that differs. Each length is a product of two factors within its limit,
        // such as 64 x 64 for 4096 or 33 x 70 for 2310.
        composed.longest_transform = c.longest;
        Iterative_Result a, b;
        ASSERT_FALSE(Reduce_Papr_Iteratively(w.i, w.q, whole, &a));
        ASSERT_FALSE(Reduce_Papr_Iteratively(w.i, w.q, composed, &b));
        // Stops the case here on a mismatch, since the loop below indexes both results by the
        // count of the first.
        ASSERT_EQ(a.iterations, b.iterations);
        for (int32_t k = 0; k < a.iterations; ++k) {
            EXPECT_NEAR(a.papr_db[k], b.papr_db[k], 1e-9);
            EXPECT_NEAR(a.evm_percent[k], b.evm_percent[k], 1e-9);
        }
        double rms = 0.0, worst = 0.0;
        for (size_t k = 0; k < c.n; ++k) {
            rms += std::norm(cd(a.clip.i[k], a.clip.q[k]));
            worst = std::max(worst, std::abs(cd(a.clip.i[k] - b.clip.i[k], a.clip.q[k] - b.clip.q[k])));
        }
        // The largest deviation of any sample is held against the RMS of the whole output, so a
        // single misplaced sample is enough to fail.
        EXPECT_LT(worst, 1e-10 * std::sqrt(rms / static_cast<double>(c.n)));
        // Confirms that the PAPR really fell. Two untouched copies of the input would also agree
        // with each other.
        EXPECT_LT(a.papr_db.back(), Papr_Direct(w.i, w.q) - 1.0);
    }
    // The composed mask keeps what the channels hold and nothing else, by
    // the direct DFT: bins 0 ... 20 kept, 40 ... 60 and their negatives gone.
    const size_t n = 6000;
    const Wave w = Multitone(n, Bin_Range(-300, 300), 9);
    // 6000 samples at 6000 Hz put the bins 1 Hz apart, so a channel of 600 Hz about 0 spans bins
    // -300 to 300, and 301 and -301 are the first ones outside.
    Iterative_Settings s = Settings(6000.0, {{0.0, 600.0}}, 3.0, 3);
    s.longest_transform = 100;
    Iterative_Result r;
    ASSERT_FALSE(Reduce_Papr_Iteratively(w.i, w.q, s, &r));
    double kept = 0.0;
    for (int b = 0; b <= 20; ++b) kept += Bin_Power(r.clip.i, r.clip.q, b);
    // Guards the check below, whose bound is proportional to kept and would mean little if the
    // output had lost its signal.
    EXPECT_GT(kept, 1e-3);
    for (int b : {301, 350, 1500, 2999, -301, -1000}) EXPECT_LT(Bin_Power(r.clip.i, r.clip.q, b), 1e-25 * kept) << b;
}

TEST(IterativeReducer, ALengthThatDoesNotSplitNamesOneThatDoes) {
    const Wave prime = Multitone(257, {1, 2, 3}, 10);
    Iterative_Settings s = Settings(1e6, {{0.0, 0.2e6}}, 6.0, 2);
    // 257 is prime and longer than 64, so it can be neither done in one transform nor written as a
    // product of two lengths of at most 64.
    s.longest_transform = 64;
    Iterative_Result r;
    const Error e = Reduce_Papr_Iteratively(prime.i, prime.q, s, &r);
    ASSERT_EQ(e.kind, Error_Kind::Processing);
    ASSERT_EQ(e.problems.size(), 1u);
    ASSERT_TRUE(e.problems[0].limit.has_value());
    // 256 = 16 x 16 is the nearest shorter length that splits.
    EXPECT_EQ(*e.problems[0].limit, 256.0);
    EXPECT_NE(e.message.find("256"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("single pass"), std::string::npos) << e.message;
    // Takes the advice in the error: the same signal cut to 256 samples must be accepted with the
    // same settings.
    const std::vector<double> i(prime.i.begin(), prime.i.begin() + 256), q(prime.q.begin(), prime.q.begin() + 256);
    EXPECT_FALSE(Reduce_Papr_Iteratively(i, q, s, &r));
}

TEST(IterativeReducer, RejectsBadSettingsAndInputs) {
    const Wave w = Multitone(256, {1, 2, 3}, 10);
    Wave nan_wave = w;
    // Infinity is enough to make the waveform unusable; the settings that go with it are valid, so
    // the sample alone causes the refusal.
    nan_wave.i[9] = std::numeric_limits<double>::infinity();
    const Wave tiny(15);
    // 257 is prime: beyond a longest transform of 64 it has no split.
    const Wave prime = Multitone(257, {1, 2, 3}, 10);
    const std::vector<double> odd(255, 0.0);
    const Iterative_Settings good = Settings(1e6, {{0.0, 0.2e6}}, 6.0, 8);
    // Copies the valid settings and applies one change, so each row that uses it departs from good
    // in a single setting and the expected error can only come from that.
    auto with = [&](auto change) {
        Iterative_Settings s = good;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        // Views into the waveforms declared above, which therefore have to outlive the table.
        std::span<const double> i, q;
        Iterative_Settings settings;
        Error_Kind kind;
    } cases[] = {
        {"q shorter", w.i, odd, good, Error_Kind::Bad_Setting},
        {"fs zero", w.i, w.q, with([](auto& s) { s.sampling_freq = 0; }), Error_Kind::Bad_Setting},
        {"fs infinite", w.i, w.q, with([](auto& s) { s.sampling_freq = HUGE_VAL; }), Error_Kind::Bad_Setting},
        {"no channel", w.i, w.q, with([](auto& s) { s.channels.clear(); }), Error_Kind::Bad_Setting},
        {"channel beyond fs/2", w.i, w.q, with([](auto& s) {
             // Reaches from 0.35 to 0.55 MHz, past half the sampling rate of 1 MHz, although the
             // centre itself is within range.
             s.channels = {{0.45e6, 0.2e6}};
         }),
         Error_Kind::Bad_Setting},
        {"second channel below -fs/2", w.i, w.q, with([](auto& s) {
             // The first channel stays valid, so this also shows that channels after the first are
             // checked.
             s.channels.push_back({-0.5e6, 1e3});
         }),
         Error_Kind::Bad_Setting},
        {"channel width negative", w.i, w.q, with([](auto& s) {
             s.channels = {{0.0, -1e3}};
         }),
         Error_Kind::Bad_Setting},
        {"clip level NaN", w.i, w.q, with([](auto& s) { s.clip_level_db = std::nan(""); }), Error_Kind::Bad_Setting},
        {"clip level 31 dB", w.i, w.q, with([](auto& s) { s.clip_level_db = 31; }), Error_Kind::Bad_Setting},
        {"no iterations", w.i, w.q, with([](auto& s) { s.iterations = 0; }), Error_Kind::Bad_Setting},
        {"101 iterations", w.i, w.q, with([](auto& s) { s.iterations = 101; }), Error_Kind::Bad_Setting},
        {"target negative", w.i, w.q, with([](auto& s) { s.target_papr_db = -1.0; }), Error_Kind::Bad_Setting},
        {"EVM limit 0", w.i, w.q, with([](auto& s) { s.max_evm_percent = 0.0; }), Error_Kind::Bad_Setting},
        {"EVM limit NaN", w.i, w.q, with([](auto& s) { s.max_evm_percent = std::nan(""); }), Error_Kind::Bad_Setting},
        {"too short", tiny.i, tiny.q, good, Error_Kind::Processing},
        {"longer than one transform, prime", prime.i, prime.q, with([](auto& s) { s.longest_transform = 64; }),
         Error_Kind::Processing},
        {"longest transform 1", w.i, w.q, with([](auto& s) { s.longest_transform = 1; }), Error_Kind::Bad_Setting},
        {"longest transform beyond a plan", w.i, w.q,
         with([](auto& s) { s.longest_transform = FFT_MAX_LENGTH + 1; }), Error_Kind::Bad_Setting},
        {"infinite sample", nan_wave.i, nan_wave.q, good, Error_Kind::Processing},
    };
    for (const Case& c : cases) {
        Iterative_Result r;
        // A marker that no real run would produce. Finding it unchanged afterwards shows that a
        // refused call leaves the caller's result alone.
        r.iterations = -7;
        const Error e = Reduce_Papr_Iteratively(c.i, c.q, c.settings, &r);
        // Bad_Setting is expected for invalid settings and for parts of unequal length, Processing
        // for waveforms that cannot be handled: too short, of a length that does not split, or
        // holding a sample that is not finite.
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_FALSE(e.message.empty()) << c.name;
        EXPECT_EQ(r.iterations, -7) << c.name << ": written on a rejected call";
    }
}

}  // namespace
}  // namespace oskel::api
