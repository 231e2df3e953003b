/*
 * Builds waveforms from tones on chosen frequency bins, passes them to Reduce_Peaks and measures
 * what comes back with plain sums written out here, so the reducer's figures are checked against
 * an independent calculation. The usual path is Multitone for the input, Reduce_Peaks for the
 * output, then Dft on both, with Evm_Percent, Power and Papr_Db applied to the spectra or the
 * samples. Many tests set the sampling frequency in Hz equal to the number of samples, which makes
 * one bin 1 Hz wide and lets channel centres, widths and mask offsets be read as bin numbers.
 * Other tests compare two runs with each other, bit for bit where the numbers must not move and
 * within a tolerance where rounding may differ.
 */
#include "oskel/peak_reducer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "oskel/iterative_reducer.hpp"
#include "support/worker_pool.h"

namespace oskel::api {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;
// A direct DFT of this length takes 1024 x 1024, about a million, terms, which is still quick
// enough to repeat for each case.
constexpr size_t kN = 1024;
constexpr double kFs = 1024.0;  // 1 Hz per bin

struct Wave {
    std::vector<double> i, q;
    explicit Wave(size_t n = 0) : i(n, 0.0), q(n, 0.0) {}
    size_t size() const { return i.size(); }
};

// Unit tones of random phase on the bins given (negative for negative
// frequencies), each advanced by its own phasor: a spectrum known without
// a transform.
Wave Multitone(size_t n, const std::vector<int>& bins, unsigned seed) {
    // The seed fixes the phases, since the C++ standard defines the output of this generator
    // exactly; a failure can therefore be repeated.
    std::mt19937 rng(seed);
    Wave w(n);
    for (const int b : bins) {
        // The generator gives 0 ... 2^32 - 1, so dividing by 2^32 yields a fraction in [0, 1) and
        // a phase below one full turn.
        cd v = std::polar(1.0, 2 * kPi * static_cast<double>(rng()) / 4294967296.0);
        const cd step = std::polar(1.0, 2 * kPi * b / static_cast<double>(n));
        // Over n samples the tone makes exactly b turns, so its power falls in one bin without
        // leakage. Bin 3 of 1024, for example, advances 3/1024 of a turn per sample.
        for (size_t k = 0; k < n; ++k, v *= step) {
            w.i[k] += v.real();
            w.q[k] += v.imag();
        }
    }
    // The sum is not normalised: distinct tones of amplitude 1 are orthogonal over n samples, so
    // 201 of them give a mean power of 201.
    return w;
}

// Both ends are included: Range(-100, 100) holds 201 bins. A last below first gives an empty list.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int b = first; b <= last; ++b) v.push_back(b);
    return v;
}

// The spectrum by a direct DFT, bin b in -n/2 ... n/2-1 at index b mod n.
std::vector<cd> Dft(const Wave& w) {
    // No scaling is applied, so a unit tone appears with magnitude n in its bin. The comparisons
    // made from this spectrum are ratios, in which that factor cancels.
    const size_t n = w.size();
    std::vector<cd> out(n);
    for (size_t b = 0; b < n; ++b) {
        cd sum = 0;
        for (size_t k = 0; k < n; ++k) {
            // The product is reduced modulo n in whole numbers before it becomes an angle, which
            // keeps the angle below one turn and its rounding error small. For b = k = 1000 and n
            // = 1024, 1000000 % 1024 = 576, so the angle is 576/1024 of a turn.
            sum += cd(w.i[k], w.q[k]) * std::polar(1.0, -2 * kPi * static_cast<double>(b * k % n) / static_cast<double>(n));
        }
        out[b] = sum;
    }
    return out;
}

// Turns a DFT index into a signed bin: of 1024, index 511 stays 511, index 512 becomes -512 and
// index 1023 becomes -1. The conversion to int comes before the subtraction, because an unsigned
// difference would wrap.
int Bin_Of(size_t index, size_t n) {
    return index < n / 2 ? static_cast<int>(index) : static_cast<int>(index) - static_cast<int>(n);
}

// EVM in % of y against x over bins [lo, hi] after the best complex gain.
double Evm_Percent(const std::vector<cd>& x, const std::vector<cd>& y, int lo, int hi) {
    const size_t n = x.size();
    cd xy = 0;
    double xx = 0;
    for (size_t b = 0; b < n; ++b) {
        const int f = Bin_Of(b, n);
        if (f < lo || f > hi) continue;
        xy += std::conj(x[b]) * y[b];
        xx += std::norm(x[b]);
    }
    // This is the least-squares gain from x to y, so a level or phase change common to the band
    // does not count as error. The band must hold some power of x, or this divides by zero.
    const cd g = xy / xx;
    double e = 0;
    for (size_t b = 0; b < n; ++b) {
        const int f = Bin_Of(b, n);
        if (f >= lo && f <= hi) e += std::norm(y[b] - g * x[b]);
    }
    // The error is taken relative to the scaled reference. With x = {1, 1} and y = {1.1, 0.9} the
    // gain is 1, the error power 0.02 and the reference power 2, which gives sqrt(0.01), or 10 %.
    return 100.0 * std::sqrt(e / (std::norm(g) * xx));
}

// Sums the bins lo ... hi with both ends included, so lo = hi picks a single bin and a range
// reaching past the spectrum adds nothing there. The sum carries the unscaled DFT's factor of n
// squared and means something only beside another such sum.
double Power(const std::vector<cd>& s, int lo, int hi) {
    double p = 0;
    for (size_t b = 0; b < s.size(); ++b) {
        const int f = Bin_Of(b, s.size());
        if (f >= lo && f <= hi) p += std::norm(s[b]);
    }
    return p;
}

double Papr_Db(const Wave& w) {
    double peak = 0, mean = 0;
    for (size_t k = 0; k < w.size(); ++k) {
        const double p = w.i[k] * w.i[k] + w.q[k] * w.q[k];
        peak = std::max(peak, p);
        mean += p;
    }
    // Peak over mean is written as peak times count over sum. A waveform of constant magnitude
    // gives 0 dB; one of zeros has no ratio, as both numbers are 0.
    return 10 * std::log10(peak * static_cast<double>(w.size()) / mean);
}

// PAPR of the band-limited interpolation at `factor` times the rate, from
// the direct spectrum summed at each fine instant.
double Interpolated_Papr_Db(const Wave& w, int factor) {
    const size_t n = w.size();
    const std::vector<cd> s = Dft(w);
    double peak = 0, mean = 0;
    // Instant t = factor * k falls on sample k, so the fine grid contains the original samples and
    // adds factor - 1 instants between neighbours.
    const size_t fine = n * static_cast<size_t>(factor);
    for (size_t t = 0; t < fine; ++t) {
        cd v = 0;
        for (size_t b = 0; b < n; ++b) {
            if (std::norm(s[b]) == 0.0) continue;
            // The signed bin matters here. Using the index, say 1023 for bin -1, would give the
            // same values at the original samples but a much faster oscillation between them, and
            // so wrong peaks.
            v += s[b] * std::polar(1.0, 2 * kPi * Bin_Of(b, n) * static_cast<double>(t) / static_cast<double>(fine));
        }
        v /= static_cast<double>(n);
        peak = std::max(peak, std::norm(v));
        mean += std::norm(v);
    }
    return 10 * std::log10(peak * static_cast<double>(fine) / mean);
}

// Settings that the reducer accepts, for tests that change one thing at a time. The channel has no
// budget of its own and so comes under max_evm_percent. Its width of 201 Hz reaches to 100.5 Hz on
// each side, which takes in bins -100 and 100 whole.
Peak_Reducer_Settings One_Channel(double evm = 3.0) {
    Peak_Reducer_Settings s;
    s.sampling_freq = kFs;
    s.channels = {Budget_Channel{0.0, 201.0, std::nullopt}};  // bins -100 ... 100
    s.max_evm_percent = evm;
    return s;
}

// Each case spoils one field of settings that are otherwise accepted, so a refusal can be put down
// to that field. Unusable settings and unusable samples are told apart by the error kind.
TEST(PeakReducer, RejectsBadSettingsAndLeavesTheResult) {
    const Wave w = Multitone(kN, Range(-100, 100), 1);
    struct Case {
        const char* name;
        void (*change)(Peak_Reducer_Settings*);
        Error_Kind kind;
    };
    // The values lie past a limit in one respect. A centre of 450 Hz puts the upper edge at 450 +
    // 100.5 = 550.5 Hz, beyond half the sampling frequency of 512 Hz; the added channel spans 75
    // ... 125 Hz and so cuts into the first one, which ends at 100.5 Hz.
    const Case cases[] = {
        {"sampling frequency 0", [](Peak_Reducer_Settings* s) { s->sampling_freq = 0.0; }, Error_Kind::Bad_Setting},
        {"sampling frequency NaN", [](Peak_Reducer_Settings* s) { s->sampling_freq = NAN; }, Error_Kind::Bad_Setting},
        {"no channel", [](Peak_Reducer_Settings* s) { s->channels.clear(); }, Error_Kind::Bad_Setting},
        {"channel beyond the band", [](Peak_Reducer_Settings* s) { s->channels[0].centre = 450.0; },
         Error_Kind::Bad_Setting},
        {"channel of width 0", [](Peak_Reducer_Settings* s) { s->channels[0].width = 0.0; }, Error_Kind::Bad_Setting},
        {"overlapping channels", [](Peak_Reducer_Settings* s) { s->channels.push_back({100.0, 50.0, std::nullopt}); },
         Error_Kind::Bad_Setting},
        {"EVM budget 0", [](Peak_Reducer_Settings* s) { s->max_evm_percent = 0.0; }, Error_Kind::Bad_Setting},
        {"EVM budget above 100", [](Peak_Reducer_Settings* s) { s->max_evm_percent = 100.5; },
         Error_Kind::Bad_Setting},
        {"channel EVM budget NaN", [](Peak_Reducer_Settings* s) { s->channels[0].evm_percent = NAN; },
         Error_Kind::Bad_Setting},
        {"ACLR allowance above 0", [](Peak_Reducer_Settings* s) { s->max_aclr_dbc = 0.5; }, Error_Kind::Bad_Setting},
        {"ACLR allowance below -150", [](Peak_Reducer_Settings* s) { s->max_aclr_dbc = -151.0; },
         Error_Kind::Bad_Setting},
        {"mask of one point", [](Peak_Reducer_Settings* s) { s->mask = {{150.0, -40.0}}; }, Error_Kind::Bad_Setting},
        {"mask offsets not ascending",
         [](Peak_Reducer_Settings* s) { s->mask = {{150.0, -40.0}, {150.0, -50.0}}; }, Error_Kind::Bad_Setting},
        {"mask offset 0", [](Peak_Reducer_Settings* s) { s->mask = {{0.0, -40.0}, {150.0, -50.0}}; },
         Error_Kind::Bad_Setting},
        {"mask offset NaN", [](Peak_Reducer_Settings* s) { s->mask = {{100.0, -40.0}, {NAN, -50.0}}; },
         Error_Kind::Bad_Setting},
        {"mask limit above 0", [](Peak_Reducer_Settings* s) { s->mask = {{100.0, 1.0}, {150.0, -50.0}}; },
         Error_Kind::Bad_Setting},
        {"mask of too many points",
         [](Peak_Reducer_Settings* s) {
             s->mask.clear();
             // The loop runs up to and including the maximum, so it adds one point too many. The
             // offsets rise by 1 Hz and the limits are below 0, which leaves the number of points
             // as the fault to be found.
             for (size_t p = 0; p <= PEAK_REDUCER_MAX_MASK_POINTS; ++p) {
                 s->mask.push_back({101.0 + static_cast<double>(p), -50.0});
             }
         },
         Error_Kind::Bad_Setting},
        {"no transform pair", [](Peak_Reducer_Settings* s) { s->max_transform_pairs = 0; }, Error_Kind::Bad_Setting},
        {"too many pairs",
         [](Peak_Reducer_Settings* s) { s->max_transform_pairs = PEAK_REDUCER_MAX_PAIRS + 1; },
         Error_Kind::Bad_Setting},
        {"longest transform 1", [](Peak_Reducer_Settings* s) { s->longest_transform = 1; },
         Error_Kind::Bad_Setting},
        {"longest transform beyond a plan",
         [](Peak_Reducer_Settings* s) { s->longest_transform = FFT_MAX_LENGTH + 1; }, Error_Kind::Bad_Setting},
    };
    for (const Case& c : cases) {
        Peak_Reducer_Settings s = One_Channel();
        c.change(&s);
        Peak_Reducer_Result r;
        // A count of -7 cannot come from a run, so finding it afterwards shows that the refused
        // call did not write this field.
        r.transform_pairs = -7;
        const Error e = Reduce_Peaks(w.i, w.q, s, &r);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_FALSE(e.message.empty()) << c.name;
        EXPECT_EQ(r.transform_pairs, -7) << c.name;
    }
    Peak_Reducer_Result r;
    const std::vector<double> shorter(kN - 1, 0.0);
    EXPECT_EQ(Reduce_Peaks(w.i, shorter, One_Channel(), &r).kind, Error_Kind::Bad_Setting);
    const std::vector<double> tiny(QUALITY_MIN_SAMPLES - 1, 1.0);
    EXPECT_EQ(Reduce_Peaks(tiny, tiny, One_Channel(), &r).kind, Error_Kind::Processing);
    Wave bad = w;
    bad.q[5] = INFINITY;
    EXPECT_EQ(Reduce_Peaks(bad.i, bad.q, One_Channel(), &r).kind, Error_Kind::Processing);
    bad.q[5] = 1e200;  // finite, but its power is not
    // The square of 1e200 would be 1e400, above the largest double of about 1.8e308, so testing
    // the samples themselves for infinity would not be enough to catch this.
    EXPECT_EQ(Reduce_Peaks(bad.i, bad.q, One_Channel(), &r).kind, Error_Kind::Processing);
}

// Which settings each method takes: the refused fields, in the order given.
TEST(PeakReducer, EachMethodTakesOnlyItsOwnSettings) {
    struct Case {
        Clip_Method method;
        std::vector<std::string> given, refused;
    };
    // Settings that belong to the budget method. The iterative method must refuse each of them,
    // which is why the same list serves below as both the given and the refused fields.
    const std::vector<std::string> budget = {"max_aclr_dbc", "mask", "true_peak", "channel_evm_percent"};
    const Case cases[] = {
        {Clip_Method::Budget, {"iterations", "max_evm_percent", "max_aclr_dbc", "mask", "true_peak"}, {}},
        {Clip_Method::Budget, {"clip_ratio", "iterations", "clip_level_db", "target_papr_db", "normalise_level"},
         {"clip_ratio", "clip_level_db", "target_papr_db", "normalise_level"}},
        {Clip_Method::Iterative, budget, budget},
        {Clip_Method::Iterative, {"iterations", "clip_level_db", "mode"}, {"mode"}},
        {Clip_Method::Single, {"clip_ratio", "mask", "iterations", "if_freq"}, {"mask", "iterations"}},
        {Clip_Method::Single, {}, {}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Error e = Check_Method_Settings(cases[c].method, cases[c].given);
        std::vector<std::string> refused;
        // One problem may name several fields, so they are joined into one list in the order
        // reported. The comparison that follows then checks the order as well as the names.
        for (const Setting_Problem& p : e.problems) refused.insert(refused.end(), p.fields.begin(), p.fields.end());
        EXPECT_EQ(refused, cases[c].refused) << "case " << c;
        EXPECT_EQ(e.kind, cases[c].refused.empty() ? Error_Kind::None : Error_Kind::Bad_Setting) << "case " << c;
    }
}

// Every budget held, measured by a direct DFT: per channel EVM after its
// own best gain, nothing outside the channels without an allowance, and
// with one each adjacent channel at most the allowance (its power counted
// as the density in the band times the width, as the report counts it).
TEST(PeakReducer, HoldsEveryBudget) {
    struct Case {
        const char* name;
        std::vector<Budget_Channel> channels;  // bins given as Hz at 1 Hz per bin
        std::optional<double> aclr;
        bool true_peak;
    };
    const Case cases[] = {
        {"one channel, 3 %", {{0.0, 201.0, 3.0}}, std::nullopt, false},
        {"one channel, 3 %, -45 dBc", {{0.0, 201.0, 3.0}}, -45.0, false},
        {"two channels, 3 % and 8 %", {{-200.0, 101.0, 3.0}, {200.0, 101.0, 8.0}}, std::nullopt, false},
        {"two channels, -40 dBc", {{-200.0, 101.0, 3.0}, {200.0, 101.0, 8.0}}, -40.0, false},
        {"one channel, true peak", {{0.0, 201.0, 3.0}}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        std::vector<int> bins;
        for (const Budget_Channel& ch : c.channels) {
            // Integer division gives the bins on each side: width 201 gives 100, and width 101
            // gives 50, so the channel at -200 fills bins -250 ... -150.
            const int half = static_cast<int>(ch.width) / 2;
            for (int b = -half; b <= half; ++b) bins.push_back(static_cast<int>(ch.centre) + b);
        }
        const Wave w = Multitone(kN, bins, 7);
        Peak_Reducer_Settings s;
        s.sampling_freq = kFs;
        s.channels = c.channels;
        s.max_aclr_dbc = c.aclr;
        s.true_peak = c.true_peak;
        Peak_Reducer_Result r;
        // An Error tests as true when the call failed, so ASSERT_FALSE demands success and stops
        // before an unfilled result is read.
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &r)) << c.name;
        Wave out(kN);
        out.i = r.i;
        out.q = r.q;
        const std::vector<cd> x = Dft(w), y = Dft(out);
        // One flag per DFT index for the bins where output power is permitted. The channels and,
        // with an allowance, their neighbours are marked in the loop below; the bins left over
        // must be empty.
        std::vector<bool> allowed(kN, false);
        auto allow = [&](int lo, int hi) {
            // Adding kN before the remainder brings negative bins into range, so bin -100 becomes
            // index 924. The sum is done in int because a negative value would wrap in size_t.
            for (int b = lo; b <= hi; ++b) allowed[static_cast<size_t>((b + static_cast<int>(kN)) % static_cast<int>(kN))] = true;
        };
        for (size_t k = 0; k < c.channels.size(); ++k) {
            const Budget_Channel& ch = c.channels[k];
            const int lo = static_cast<int>(ch.centre) - static_cast<int>(ch.width) / 2;
            const int hi = static_cast<int>(ch.centre) + static_cast<int>(ch.width) / 2;
            const double evm = Evm_Percent(x, y, lo, hi);
            EXPECT_LE(evm, *ch.evm_percent * (1 + 1e-9)) << c.name << ", channel " << k;
            // The budget is spent, not left over.
            EXPECT_GT(evm, 0.5 * *ch.evm_percent) << c.name << ", channel " << k;
            // The reducer's own figure must agree with the one measured here, not just stay within
            // the budget.
            EXPECT_NEAR(r.channels[k].evm_percent, evm, 1e-6) << c.name;
            EXPECT_EQ(r.channels[k].evm_budget_percent, *ch.evm_percent);
            const double channel_power = Power(y, lo, hi);
            allow(lo, hi);
            const int width = static_cast<int>(ch.width);
            for (int side : {-1, 1}) {
                // Bins strictly inside the adjacent channel, outside the channel.
                const int a_lo = side < 0 ? lo - width : hi + 1, a_hi = side < 0 ? lo - 1 : hi + width;
                // Scales the power of the bins counted to the full width of the adjacent channel.
                // For a channel of 201 Hz on 0 the upper neighbour is bins 101 ... 301, again 201
                // of them, so the factor is 1.
                const double adjacent = Power(y, a_lo, a_hi) * ch.width / (a_hi - a_lo + 1);
                // An allowance of -45 dBc becomes a ratio of 10^-4.5, about 3.2e-5. Without an
                // allowance the limit is -200 dB, which leaves room for rounding and nothing else.
                const double limit = c.aclr ? std::pow(10.0, *c.aclr / 10.0) : 1e-20;
                EXPECT_LE(adjacent, limit * channel_power * (1 + 1e-9)) << c.name << ", side " << side;
                if (c.aclr) {
                    // The allowance has to be used to within 10 dB. A reducer that simply removed
                    // everything outside the channel would pass the upper limit but fail here.
                    EXPECT_GT(adjacent, 0.1 * limit * channel_power) << c.name << ", side " << side;
                }
                const std::optional<double>& reported = side < 0 ? r.channels[k].aclr_lower_dbc
                                                                 : r.channels[k].aclr_upper_dbc;
                ASSERT_TRUE(reported.has_value()) << c.name;
                // Without an allowance both powers are rounding residue, and two calculations of
                // it need not agree, so the reported value is compared only when there is one.
                if (c.aclr) {
                    EXPECT_NEAR(*reported, 10 * std::log10(adjacent / channel_power), 1e-6) << c.name;
                }
                if (c.aclr) allow(a_lo, a_hi);
            }
        }
        // This must follow the loop over the channels, because a neighbour of one channel may be
        // permitted by another. With two channels and an allowance, bins -49 and 49 are permitted
        // and the gap -48 ... 48 between them is not.
        double outside = 0;
        for (size_t b = 0; b < kN; ++b) {
            if (!allowed[b]) outside += std::norm(y[b]);
        }
        EXPECT_LE(outside, 1e-24 * Power(y, -512, 511)) << c.name << ": power outside every allowed band";
        EXPECT_LT(r.output_papr_db, r.input_papr_db - 1.0) << c.name;
        EXPECT_NEAR(r.output_papr_db, Papr_Db(out), 1e-9) << c.name;
        EXPECT_NEAR(r.input_papr_db, Papr_Db(w), 1e-9) << c.name;
        EXPECT_GE(r.transform_pairs, 1);
        EXPECT_LE(r.transform_pairs, s.max_transform_pairs);
        // The history has one PAPR value for each transform pair run, and at least one pair has
        // run, so the search for its minimum below has something to work on.
        EXPECT_EQ(r.papr_db.size(), static_cast<size_t>(r.transform_pairs));
        // The bound lies below the output on its own grid, and not far.
        const double on_grid = c.true_peak ? *r.output_true_papr_db : r.output_papr_db;
        ASSERT_TRUE(r.papr_bound_db.has_value()) << c.name;
        EXPECT_LT(*r.papr_bound_db, on_grid) << c.name;
        EXPECT_GT(*r.papr_bound_db, on_grid - 1.0) << c.name;
        EXPECT_NEAR(*r.bound_distance_db, on_grid - *r.papr_bound_db, 1e-12) << c.name;
        // The output is the iterate of lowest PAPR (on the grid clipped).
        if (!c.true_peak) {
            // Left out for true peaks, where the history refers to the interpolated grid and
            // output_papr_db to the samples, so the two are not comparable.
            const double lowest = *std::min_element(r.papr_db.begin(), r.papr_db.end());
            EXPECT_LE(r.output_papr_db, lowest + 1e-9) << c.name;
        }
    }
}

// A mask lets power out of the channel only over its span, and at most its
// limit there: the limit's density (linear in dB between the points) over
// the channel's width, times the output's channel power, summed over each
// piece of MASK_PIECE_WIDTHS of the width from the first offset on. With
// an allowance as well, both hold.
TEST(PeakReducer, HoldsASpectralMask) {
    struct Case {
        const char* name;
        std::vector<Mask_Point> mask;
        std::optional<double> aclr;
    };
    const Case cases[] = {
        {"sloped mask", {{101.0, -30.0}, {200.0, -45.0}, {300.0, -60.0}}, std::nullopt},
        {"flat mask over the adjacent channels", {{101.0, -45.0}, {301.0, -45.0}}, std::nullopt},
        {"mask and a tighter allowance", {{101.0, -30.0}, {300.0, -60.0}}, -50.0},
    };
    // The input has tones inside the channel alone, so whatever the output holds outside it was
    // put there by the reducer.
    const Wave w = Multitone(kN, Range(-100, 100), 11);
    Peak_Reducer_Result plain;
    // The same waveform without a mask gives the peak that the masked runs must beat.
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, One_Channel(), &plain));
    for (const Case& c : cases) {
        Peak_Reducer_Settings s = One_Channel();
        s.mask = c.mask;
        s.max_aclr_dbc = c.aclr;
        Peak_Reducer_Result r;
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &r)) << c.name;
        Wave out(kN);
        out.i = r.i;
        out.q = r.q;
        const std::vector<cd> y = Dft(out);
        const double channel_power = Power(y, -100, 100);
        const double width = 201.0;
        auto limit_at = [&](double offset) {
            // p is moved to the upper end of the segment that holds the offset. On the sloped mask
            // an offset of 150 lies between 101 and 200, so t = 49/99 and the limit is -30 - 15 x
            // 49/99, about -37.4 dBc. The mask needs two points or more for this.
            size_t p = 1;
            while (p + 1 < c.mask.size() && offset > c.mask[p].offset) ++p;
            const double t = (offset - c.mask[p - 1].offset) / (c.mask[p].offset - c.mask[p - 1].offset);
            return std::pow(10.0, (c.mask[p - 1].dbc + t * (c.mask[p].dbc - c.mask[p - 1].dbc)) / 10.0);
        };
        const double first = c.mask.front().offset, last = c.mask.back().offset;
        const double piece = width * MASK_PIECE_WIDTHS;
        double worst = -300.0;
        for (int side : {-1, 1}) {
            // Pieces include their start and exclude their end, so each bin falls in one piece per
            // side. The last piece is cut off at the last offset, which itself still belongs to
            // the mask.
            for (double start = first; start <= last; start += piece) {
                double power = 0.0, limit = 0.0;
                for (int b = 101; b <= 511; ++b) {
                    const double offset = b;
                    if (offset < start || offset >= start + piece || offset > last) continue;
                    power += Power(y, side * b, side * b);
                    // The limit is a density: a bin is 1 Hz wide and may hold 1/width of what the
                    // mask allows for a full channel width. At -45 dBc a single bin may carry
                    // 10^-4.5 / 201 of the channel power.
                    limit += limit_at(offset) * channel_power / width;
                }
                // A piece can contain no bin at all, for example when it begins just before the
                // last offset; there is then nothing to compare and the ratio below would be
                // undefined.
                if (limit == 0.0) continue;
                EXPECT_LE(power, limit * (1 + 1e-9)) << c.name << ", piece from " << side * start << " Hz";
                // The ratio is at most 0 dB while the mask holds. An empty piece counts as -300
                // dB, which avoids the logarithm of 0 and does not displace a real value.
                worst = std::max(worst, power > 0.0 ? 10 * std::log10(power / limit) : -300.0);
            }
        }
        // An allowance lets power into the adjacent channels (bins 101 ... 301) too.
        const int reach = std::max(static_cast<int>(last), c.aclr ? 301 : 0);
        const double beyond = Power(y, -511, -reach - 1) + Power(y, reach + 1, 511);
        EXPECT_LE(beyond, 1e-24 * channel_power) << c.name << ": power beyond the mask";
        ASSERT_TRUE(r.channels[0].mask_margin_db.has_value()) << c.name;
        // The reported margin is the largest ratio of power to limit over the pieces on both
        // sides, so it is negative when there is room left.
        EXPECT_NEAR(*r.channels[0].mask_margin_db, worst, 1e-6) << c.name;
        if (c.aclr) {
            EXPECT_LE(*r.channels[0].aclr_lower_dbc, *c.aclr + 1e-9) << c.name;
            EXPECT_LE(*r.channels[0].aclr_upper_dbc, *c.aclr + 1e-9) << c.name;
        } else {
            // The mask is spent where it matters, and buys a lower peak.
            EXPECT_GT(worst, -3.0) << c.name;
        }
        EXPECT_LT(r.output_papr_db, plain.output_papr_db - 0.05) << c.name;
        EXPECT_LE(r.channels[0].evm_percent, 3.0 * (1 + 1e-9)) << c.name;
    }
    EXPECT_FALSE(plain.channels[0].mask_margin_db.has_value());
}

// The interpolated PAPR reported is that of the band-limited waveform at
// four times the rate; reducing it reaches below what reducing the
// samples' peaks leaves between them.
TEST(PeakReducer, TruePeaksAreReportedAndReduced) {
    // About 1.25 times oversampled: peaks fall between the samples.
    const Wave w = Multitone(256, Range(-100, 100), 3);
    // At 256 samples and 256 Hz a bin is again 1 Hz. The two runs that follow differ only in which
    // peaks are reduced, and both are judged on the interpolated waveform.
    Peak_Reducer_Settings s;
    s.sampling_freq = 256.0;
    s.channels = {{0.0, 201.0, std::nullopt}};
    Peak_Reducer_Result sample, true_peak;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &sample));
    s.true_peak = true;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &true_peak));
    EXPECT_NEAR(*sample.input_true_papr_db, Interpolated_Papr_Db(w, TRUE_PEAK_OVERSAMPLING), 1e-9);
    Wave a(256), b(256);
    a.i = sample.i;
    a.q = sample.q;
    b.i = true_peak.i;
    b.q = true_peak.q;
    EXPECT_NEAR(*sample.output_true_papr_db, Interpolated_Papr_Db(a, TRUE_PEAK_OVERSAMPLING), 1e-9);
    EXPECT_NEAR(*true_peak.output_true_papr_db, Interpolated_Papr_Db(b, TRUE_PEAK_OVERSAMPLING), 1e-9);
    // The interpolated grid includes the samples, so its peak cannot be lower than theirs, while
    // the mean power stays the same. The small tolerance covers rounding.
    EXPECT_GE(*sample.output_true_papr_db, sample.output_papr_db - 1e-9);
    EXPECT_LT(*true_peak.output_true_papr_db, *sample.output_true_papr_db - 0.2);
    // Without the measurement the figures are absent and the output the same.
    s.true_peak = false;
    s.measure_true_peak = false;
    Peak_Reducer_Result unmeasured;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &unmeasured));
    EXPECT_FALSE(unmeasured.input_true_papr_db.has_value());
    EXPECT_FALSE(unmeasured.output_true_papr_db.has_value());
    // Exact equality is intended: measuring must leave the samples untouched to the last bit.
    EXPECT_EQ(unmeasured.i, sample.i);
    // Nor does the bound change it, for either grid.
    for (const bool on_true_peaks : {false, true}) {
        // measure_true_peak stays off in this loop, while the runs compared against had it on. The
        // outputs must therefore be unaffected by either measurement, also when the reduction
        // itself works on the interpolated grid.
        s.true_peak = on_true_peaks;
        s.measure_bound = false;
        Peak_Reducer_Result unbounded;
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &unbounded));
        EXPECT_FALSE(unbounded.papr_bound_db.has_value()) << on_true_peaks;
        EXPECT_FALSE(unbounded.bound_distance_db.has_value()) << on_true_peaks;
        const Peak_Reducer_Result& bounded = on_true_peaks ? true_peak : sample;
        ASSERT_TRUE(bounded.papr_bound_db.has_value()) << on_true_peaks;
        EXPECT_EQ(unbounded.i, bounded.i) << on_true_peaks;
        EXPECT_EQ(unbounded.q, bounded.q) << on_true_peaks;
        EXPECT_EQ(unbounded.papr_db, bounded.papr_db) << on_true_peaks;
    }
}

// A channel given a larger budget spends it, and the peak goes lower than
// with the smaller budget everywhere.
TEST(PeakReducer, PerChannelBudgetsLowerThePeak) {
    const Wave w = Multitone(kN, [] {
        std::vector<int> v = Range(-250, -150);
        for (int b = 150; b <= 250; ++b) v.push_back(b);
        return v;
    }(), 11);
    Peak_Reducer_Settings s;
    s.sampling_freq = kFs;
    s.channels = {{-200.0, 101.0, std::nullopt}, {200.0, 101.0, std::nullopt}};
    // common holds both channels to the default budget of 3 %; split raises the second channel
    // alone to 8 %.
    Peak_Reducer_Result common, split;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &common));
    s.channels[1].evm_percent = 8.0;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &split));
    EXPECT_LT(split.output_papr_db, common.output_papr_db - 0.1);
    EXPECT_LE(split.channels[0].evm_percent, 3.0 * (1 + 1e-9));
    // More than 3 % here shows that the second channel really used its own budget, while the check
    // above keeps the first within the common one.
    EXPECT_GT(split.channels[1].evm_percent, 3.0);
    EXPECT_LE(split.channels[1].evm_percent, 8.0 * (1 + 1e-9));
}

// The same bytes on any number of threads; a scaled input gives the
// scaled output and the same figures.
TEST(PeakReducer, ThreadCountAndLevelChangeNothing) {
    // Tones 37 bins apart fill the channel thinly: 163 of them between -3000 and 2994, inside its
    // edges at 3000.5 Hz on each side.
    std::vector<int> tones;
    for (int b = -3000; b <= 3000; b += 37) tones.push_back(b);
    // The length, 49252, is not a multiple of 16384, nor of 3 or 5 threads, so the work cannot be
    // shared out in equal whole blocks in those runs.
    const Wave w = Multitone(3 * 16384 + 100, tones, 5);
    Peak_Reducer_Settings s;
    s.sampling_freq = static_cast<double>(w.size());
    s.channels = {{0.0, 6001.0, std::nullopt}};
    s.max_aclr_dbc = -50.0;
    s.max_transform_pairs = 4;
    Peak_Reducer_Result alone;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &alone));
    for (int threads : {2, 3, 5}) {
        Worker_Pool pool(threads);
        s.runner = &pool;
        Peak_Reducer_Result shared;
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, s, &shared));
        // Floating-point addition depends on its order, so this equality holds only if sums are
        // grouped in the same way for each number of threads. A change that sums per thread would
        // show up here.
        EXPECT_EQ(shared.i, alone.i) << threads;
        EXPECT_EQ(shared.q, alone.q) << threads;
        EXPECT_EQ(shared.papr_db, alone.papr_db) << threads;
    }
    // A channel of more bins than the few blocks of the per-bin passes that
    // run on the caller alone, from white noise (the reducer keeps its part
    // in the channel).
    {
        // The channel below takes in bins -35000 ... 35000, which is 70001 of the 82020, more than
        // four blocks of 16384.
        Wave noise(5 * 16384 + 100);
        std::mt19937 rng(9);
        std::normal_distribution<double> normal;
        for (size_t k = 0; k < noise.size(); ++k) {
            noise.i[k] = normal(rng);
            noise.q[k] = normal(rng);
        }
        Peak_Reducer_Settings wide;
        wide.sampling_freq = static_cast<double>(noise.size());
        wide.channels = {{0.0, 70001.0, std::nullopt}};
        wide.max_transform_pairs = 3;
        Peak_Reducer_Result one;
        ASSERT_FALSE(Reduce_Peaks(noise.i, noise.q, wide, &one));
        Worker_Pool pool(4);
        wide.runner = &pool;
        Peak_Reducer_Result four;
        ASSERT_FALSE(Reduce_Peaks(noise.i, noise.q, wide, &four));
        EXPECT_EQ(four.i, one.i);
        EXPECT_EQ(four.q, one.q);
        EXPECT_EQ(four.papr_bound_db, one.papr_bound_db);
        EXPECT_EQ(four.output_true_papr_db, one.output_true_papr_db);
    }
    // The pools of the loop above are destroyed by now and the runner still points to the last
    // one, so it has to be cleared before these settings are used again.
    s.runner = nullptr;
    Wave big = w;
    // A factor of 1000 raises the power by a million, or 60 dB. A threshold fixed in absolute
    // terms inside the reducer would change the result.
    for (size_t k = 0; k < big.size(); ++k) {
        big.i[k] *= 1000.0;
        big.q[k] *= 1000.0;
    }
    Peak_Reducer_Result scaled;
    ASSERT_FALSE(Reduce_Peaks(big.i, big.q, s, &scaled));
    EXPECT_NEAR(scaled.output_papr_db, alone.output_papr_db, 1e-6);
    double worst = 0;
    for (size_t k = 0; k < w.size(); ++k) worst = std::max(worst, std::abs(scaled.i[k] / 1000.0 - alone.i[k]));
    EXPECT_LT(worst, 1e-6);
}

// The result with the passes on `threads` threads of a pool.
Peak_Reducer_Result On_Threads(const Wave& w, Peak_Reducer_Settings s, int threads) {
    // The settings are passed by value, so the pointer to this local pool is dropped with the copy
    // and the caller's settings are not left pointing to a destroyed object.
    Worker_Pool pool(threads);
    s.runner = &pool;
    Peak_Reducer_Result r;
    // An EXPECT is used because the ASSERT macros return without a value, which does not compile
    // in a function that returns a result.
    EXPECT_FALSE(Reduce_Peaks(w.i, w.q, s, &r));
    return r;
}

TEST(PeakReducer, LongerThanOneTransformGivesTheWholeWaveformResult) {
    // Each waveform runs once through one transform and once through two
    // of at most the given length: the same output to rounding, in every
    // figure and iterate.
    struct Case {
        const char* name;
        size_t n;
        // The length must be a product of two factors no larger than this: 4096 = 64 x 64, 6000 =
        // 60 x 100, 2310 = 33 x 70, 2018 = 2 x 1009. With true peaks the fourfold grid must split
        // too: 1536 = 12 x 128 and 6144 = 48 x 128.
        int64_t longest;
        bool aclr, mask, true_peak;
    } cases[] = {
        {"power of two, square split", 4096, 64, false, false, false},
        {"mixed factors, ACLR allowance", 6000, 100, true, false, false},
        {"uneven split, mask", 2310, 70, false, true, false},
        {"split of a large prime factor", 2 * 1009, 1009, true, false, false},
        {"true peaks, both grids composed", 1536, 128, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.n);
        // Two groups of tones scale with the length. The first reaches n/12, about 0.083 n, inside
        // the first channel's half width of 0.09 n; the second spans 0.28 n ... 0.32 n, inside the
        // other channel's 0.275 n ... 0.325 n.
        std::vector<int> tones = Range(-n / 12, n / 12);
        for (const int b : Range(n * 28 / 100, n * 32 / 100)) tones.push_back(b);
        const Wave w = Multitone(c.n, tones, 7);
        Peak_Reducer_Settings whole;
        whole.sampling_freq = static_cast<double>(c.n);  // 1 Hz per bin
        whole.channels = {{-1.0, 0.18 * n, std::nullopt}, {0.3 * n, 0.05 * n, 6.0}};
        if (c.aclr) whole.max_aclr_dbc = -40.0;
        // The mask starts at 0.1 n, just outside the half width of the wider channel, 0.09 n.
        if (c.mask) whole.mask = {{0.1 * n, -35.0}, {0.2 * n, -50.0}};
        whole.true_peak = c.true_peak;
        whole.max_transform_pairs = 5;
        Peak_Reducer_Settings composed = whole;
        composed.longest_transform = c.longest;
        Peak_Reducer_Result a, b;
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, whole, &a));
        ASSERT_FALSE(Reduce_Peaks(w.i, w.q, composed, &b));
        EXPECT_NEAR(a.output_papr_db, b.output_papr_db, 1e-9);
        EXPECT_NEAR(a.input_papr_db, b.input_papr_db, 1e-9);
        EXPECT_NEAR(*a.input_true_papr_db, *b.input_true_papr_db, 1e-9);
        EXPECT_NEAR(*a.output_true_papr_db, *b.output_true_papr_db, 1e-9);
        // The number of iterates must match before they are compared one by one, since the loop
        // below indexes both histories by the length of the first.
        ASSERT_EQ(a.transform_pairs, b.transform_pairs);
        for (size_t it = 0; it < a.papr_db.size(); ++it) EXPECT_NEAR(a.papr_db[it], b.papr_db[it], 1e-9) << it;
        ASSERT_EQ(a.papr_bound_db.has_value(), b.papr_bound_db.has_value());
        if (a.papr_bound_db) {
            EXPECT_NEAR(*a.papr_bound_db, *b.papr_bound_db, 1e-9);
        }
        ASSERT_EQ(a.channels.size(), b.channels.size());
        for (size_t ch = 0; ch < a.channels.size(); ++ch) {
            EXPECT_NEAR(a.channels[ch].evm_percent, b.channels[ch].evm_percent, 1e-9) << ch;
            ASSERT_EQ(a.channels[ch].aclr_upper_dbc.has_value(), b.channels[ch].aclr_upper_dbc.has_value());
            if (a.channels[ch].aclr_upper_dbc) {
                EXPECT_NEAR(*a.channels[ch].aclr_upper_dbc, *b.channels[ch].aclr_upper_dbc, 1e-6) << ch;
            }
        }
        double rms = 0.0, worst = 0.0;
        for (size_t k = 0; k < c.n; ++k) {
            rms += std::norm(cd(a.i[k], a.q[k]));
            worst = std::max(worst, std::abs(cd(a.i[k] - b.i[k], a.q[k] - b.q[k])));
        }
        // The largest difference of a sample is held to 1e-10 of the RMS level, or -200 dB. Two
        // routes through the transform round differently, so exact equality is not asked for here,
        // unlike between thread counts below.
        EXPECT_LT(worst, 1e-10 * std::sqrt(rms / static_cast<double>(c.n)));
        // Guards against two runs that agree because neither did anything.
        EXPECT_LT(b.output_papr_db, b.input_papr_db - 1.0);
        // The composed transforms split over threads give the same bits.
        const Peak_Reducer_Result shared = On_Threads(w, composed, 3);
        EXPECT_EQ(shared.i, b.i);
        EXPECT_EQ(shared.q, b.q);
    }
}

// A refusal for length has to be useful: it must name a shorter length, and that length must then
// be accepted with the same settings.
TEST(PeakReducer, ALengthThatDoesNotSplitNamesOneThatDoes) {
    struct Case {
        const char* name;
        size_t n;
        bool true_peak;
        // With factors up to 64 the longest grid is 64 x 64 = 4096. With true peaks the grid has
        // four times the samples, so 1024 is the most that can fit, although 4032 samples alone
        // would split.
        double nearest;  // the longest shorter length that splits
        const char* way;  // what the text offers besides
    } cases[] = {
        // 257 is prime; 256 = 16 x 16.
        {"prime length", 257, false, 256.0, "single pass"},
        // 4032 = 63 x 64 splits, 4 x 4032 = 2^8 x 63 does not; 4 x 1024 = 64 x 64.
        {"the true-peak grid does not split", 4032, true, 1024.0, "without true peaks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Wave w = Multitone(c.n, Range(-20, 20), 4);
        Peak_Reducer_Settings s;
        s.sampling_freq = static_cast<double>(c.n);
        s.channels = {{0.0, 41.0, std::nullopt}};
        s.true_peak = c.true_peak;
        s.longest_transform = 64;
        Peak_Reducer_Result r;
        r.transform_pairs = -7;
        const Error e = Reduce_Peaks(w.i, w.q, s, &r);
        ASSERT_EQ(e.kind, Error_Kind::Processing);
        ASSERT_EQ(e.problems.size(), 1u);
        ASSERT_TRUE(e.problems[0].limit.has_value());
        EXPECT_EQ(*e.problems[0].limit, c.nearest);
        // The conversion to int makes the text read "256 samples"; to_string on the double would
        // give "256.000000" and not be found.
        EXPECT_NE(e.message.find(std::to_string(static_cast<int>(c.nearest)) + " samples"), std::string::npos)
            << e.message;
        EXPECT_NE(e.message.find(c.way), std::string::npos) << e.message;
        EXPECT_EQ(r.transform_pairs, -7);
        const size_t cut = static_cast<size_t>(c.nearest);
        const std::vector<double> i(w.i.begin(), w.i.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::vector<double> q(w.q.begin(), w.q.begin() + static_cast<std::ptrdiff_t>(cut));
        // The waveform cut to the suggested length goes in with the settings unchanged. Its tones
        // no longer fill whole turns, which does not matter, as only acceptance is tested.
        EXPECT_FALSE(Reduce_Peaks(i, q, s, &r));
    }
}

// Removing everything outside the channels leaves nothing to reduce, so the call succeeds with no
// transform pair counted and a single warning. The input tones have amplitude 1, against which the
// remaining 1e-12 is rounding.
TEST(PeakReducer, NoPowerInTheChannelsGivesZeroWithAWarning) {
    const Wave w = Multitone(kN, Range(300, 310), 2);  // all outside the channel
    Peak_Reducer_Result r;
    ASSERT_FALSE(Reduce_Peaks(w.i, w.q, One_Channel(), &r));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.transform_pairs, 0);
    double largest = 0;
    for (size_t k = 0; k < kN; ++k) largest = std::max({largest, std::abs(r.i[k]), std::abs(r.q[k])});
    EXPECT_LT(largest, 1e-12);
}

}  // namespace
}  // namespace oskel::api
