#include "brevast/waveform_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/worker_pool.h"

namespace oskel {
namespace {

struct Ccdf {
    double level[CCDF_BINS];
    double probability[CCDF_BINS];
    int32_t status;
};

Ccdf Measure(const std::vector<double>& i_values, const std::vector<double>& q_values, Range_Runner* runner = nullptr) {
    Ccdf c{};
    for (double& v : c.level) v = -99.0;
    for (double& v : c.probability) v = -99.0;
    std::vector<double> power(i_values.size());
    int32_t counts[CCDF_BINS];
    c.status = Measure_Power_CCDF(static_cast<int32_t>(i_values.size()), i_values.data(), q_values.data(), c.level,
                                  c.probability, power.data(), counts, runner);
    return c;
}

TEST(MeasurePowerCcdf, ConstantEnvelopeFillsTheTopBin) {
    // Powers exactly equal, so that every one meets the top value.
    std::vector<double> i_values(64), q_values(64);
    for (int k = 0; k < 64; ++k) {
        i_values[k] = k % 2 ? 2.0 : -2.0;
        q_values[k] = k % 3 ? 0.0 : -0.0;
    }
    const Ccdf c = Measure(i_values, q_values);
    ASSERT_EQ(c.status, 0);
    for (int b = 0; b < CCDF_BINS; ++b) EXPECT_EQ(c.probability[b], 1.0) << b;
    EXPECT_NEAR(c.level[49], 10 * std::log10(0.99), 1e-12);
    EXPECT_NEAR(c.level[0], -20.0, 1e-12);
}

TEST(MeasurePowerCcdf, InactiveSamplesCountOnlyInBinZero) {
    std::vector<double> i_values(40, 0.0), q_values(40, 0.0);
    for (int k = 0; k < 20; ++k) i_values[2 * k] = 1.0;
    const Ccdf c = Measure(i_values, q_values);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.probability[0], 2.0);
    for (int b = 1; b < CCDF_BINS; ++b) EXPECT_EQ(c.probability[b], 1.0);
}

TEST(MeasurePowerCcdf, DegenerateInputsLeaveTheOutputsUntouched) {
    for (const auto& input : {std::vector<double>(10, 0.0), std::vector<double>(10, 1e-7), std::vector<double>{}}) {
        const Ccdf c = Measure(input, input);
        EXPECT_EQ(c.status, -1);
        EXPECT_EQ(c.level[0], -99.0);
        EXPECT_EQ(c.probability[49], -99.0);
    }
}

TEST(MeasurePowerCcdf, ProbabilitiesFallWithLevel) {
    std::vector<double> i_values, q_values;
    for (int k = 0; k < 1000; ++k) {
        i_values.push_back(std::sin(0.01 * k * k));
        q_values.push_back(std::cos(0.7 * k) * std::sin(0.013 * k));
    }
    const Ccdf c = Measure(i_values, q_values);
    ASSERT_EQ(c.status, 0);
    for (int b = 1; b < CCDF_BINS; ++b) {
        EXPECT_LE(c.probability[b], c.probability[b - 1]);
        EXPECT_GT(c.level[b], c.level[b - 1]);
    }
    EXPECT_GT(c.probability[49], 0.0);
}

// Complex Gaussian noise has an exponentially distributed power: the share
// of samples at or above x times the mean power is e^-x. Each bin's lower
// edge, relative to the mean, follows from the bin's level: the centre of
// bin b lies at (b + 1/2) widths and its lower edge at b widths.
TEST(MeasurePowerCcdf, GaussianNoiseFollowsTheExponentialTail) {
    const int n = 1 << 17;
    std::mt19937_64 rng(20261224);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> i_values(n), q_values(n);
    for (int k = 0; k < n; ++k) {
        i_values[k] = normal(rng);
        q_values[k] = normal(rng);
    }
    const Ccdf c = Measure(i_values, q_values);
    ASSERT_EQ(c.status, 0);
    for (int b = 1; b < CCDF_BINS; ++b) {
        const double edge = b / (b + 0.5) * std::pow(10.0, c.level[b] / 10.0);
        const double expected = std::exp(-edge);
        // Five standard deviations of a count of n draws, and 1 % for the
        // mean and the active share being measured rather than known.
        const double tolerance = 5.0 * std::sqrt(expected * (1.0 - expected) / n) + 0.01 * expected;
        EXPECT_NEAR(c.probability[b], expected, tolerance) << "bin " << b << " at " << edge << " x the mean";
    }
    // About 12 times the mean for the peak of 2^17 draws: the bins span it.
    const double top_edge = 49.0 / 49.5 * std::pow(10.0, c.level[49] / 10.0);
    EXPECT_GT(top_edge, 9.0);
    EXPECT_LT(top_edge, 16.0);
    EXPECT_GE(c.probability[0], 1.0);
    EXPECT_LT(c.probability[0], 1.01) << "almost every sample is active";
}

// A small fixture whose powers are whole numbers, many of them exactly on a
// bin edge: the peak power is 100, so the bins are 2 wide and bin b starts
// at 2b. Each probability is checked against a direct count of the samples
// at or above the bin's lower edge; the levels against the mean computed
// here from the active samples.
TEST(MeasurePowerCcdf, ProbabilitiesAreDirectCountsAtOrAboveEachLowerEdge) {
    std::vector<double> i_values, q_values;
    for (int i = -7; i <= 7; ++i) {
        for (int q = 0; q <= 7; q += 1 + (i & 1)) {
            i_values.push_back(i);
            q_values.push_back(q);
        }
    }
    i_values.push_back(10.0);  // the peak, exactly at the top
    q_values.push_back(0.0);
    i_values.push_back(0.05);  // power 0.0025: below 1e-4 of the peak, inactive
    q_values.push_back(0.0);
    const int n = static_cast<int>(i_values.size());

    std::vector<double> power(n);
    int active = 0;
    double active_sum = 0.0;
    for (int k = 0; k < n; ++k) {
        power[k] = i_values[k] * i_values[k] + q_values[k] * q_values[k];
        if (power[k] > 0.01) {
            ++active;
            active_sum += power[k];
        }
    }
    const double mean = active_sum / active;

    const Ccdf c = Measure(i_values, q_values);
    ASSERT_EQ(c.status, 0);
    EXPECT_NEAR(c.probability[0], static_cast<double>(n) / active, 1e-12) << "bin 0 counts every sample";
    int on_an_edge = 0;
    for (int b = 1; b < CCDF_BINS; ++b) {
        int at_or_above = 0;
        for (double p : power) {
            at_or_above += p >= 2.0 * b ? 1 : 0;
            on_an_edge += p == 2.0 * b ? 1 : 0;
        }
        EXPECT_NEAR(c.probability[b], static_cast<double>(at_or_above) / active, 1e-12) << "bin " << b;
    }
    for (int b = 0; b < CCDF_BINS; ++b) {
        EXPECT_NEAR(c.level[b], 10.0 * std::log10((2.0 * b + 1.0) / mean), 1e-9) << "bin " << b;
    }
    EXPECT_GT(on_an_edge, 20) << "the fixture tells at-or-above from above";
}

TEST(FillHistogram, StatusesAndTheTopValue) {
    int32_t counts[4] = {-1, -1, -1, -1};
    double centres[4] = {-1, -1, -1, -1};
    const double values[] = {0.0, 0.99, 1.0, 2.0, 4.0, -0.5, 4.5, NAN, INFINITY, -INFINITY, 1e300};
    EXPECT_EQ(Fill_Histogram(values, 0, 1.0, 1.0, counts, centres, 4), HISTOGRAM_BASE_NOT_BELOW_TOP);
    EXPECT_EQ(Fill_Histogram(values, 3, NAN, 1.0, counts, centres, 4), HISTOGRAM_BASE_NOT_BELOW_TOP);
    EXPECT_EQ(Fill_Histogram(values, 0, 0.0, 1.0, counts, centres, 4), HISTOGRAM_EMPTY);
    EXPECT_EQ(Fill_Histogram(values, 3, 0.0, 1.0, counts, centres, 0), HISTOGRAM_EMPTY);
    EXPECT_EQ(counts[0], -1);
    EXPECT_EQ(centres[0], -1.0);
    ASSERT_EQ(Fill_Histogram(values, 11, 0.0, 4.0, counts, centres, 4), 0);
    EXPECT_EQ(counts[0], 2);  // 0.0, 0.99
    EXPECT_EQ(counts[1], 1);  // 1.0
    EXPECT_EQ(counts[2], 1);  // 2.0
    EXPECT_EQ(counts[3], 1);  // 4.0, the top value; nothing else counts
    EXPECT_EQ(centres[0], 0.5);
    EXPECT_EQ(centres[3], 3.5);
}

// A phasor of constant amplitude: its powers differ from the peak only by
// rounding, so every sample lies in the top interval and every probability
// is 1. Values a rounding step below the top whose scaled position rounds
// up to the interval count must not be lost.
TEST(MeasurePowerCcdf, ConstantEnvelopeWithRoundingCountsEverySample) {
    const int n = 1000;
    std::vector<double> i_values(n), q_values(n), scratch(n);
    for (int k = 0; k < n; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        i_values[k] = 0.7 * std::cos(angle);
        q_values[k] = 0.7 * std::sin(angle);
    }
    double level[CCDF_BINS], probability[CCDF_BINS];
    int32_t counts[CCDF_BINS];
    ASSERT_EQ(Measure_Power_CCDF(n, i_values.data(), q_values.data(), level, probability, scratch.data(), counts), 0);
    for (int b = 0; b < CCDF_BINS; ++b) EXPECT_EQ(probability[b], 1.0) << "bin " << b;

    // The same rule on the histogram itself: the value just below the top.
    const double top = 78.89346277843777;
    const double below = std::nextafter(top, 0.0);
    ASSERT_GE(std::floor(below * (1.0 / (top / CCDF_BINS))), CCDF_BINS) << "the fixture rounds up";
    const double values[] = {top, below, 0.0};
    double centres[CCDF_BINS];
    ASSERT_EQ(Fill_Histogram(values, 3, 0.0, top, counts, centres, CCDF_BINS), 0);
    EXPECT_EQ(counts[CCDF_BINS - 1], 2);
    EXPECT_EQ(counts[0], 1);
}

TEST(MeasurePapr, Cases) {
    struct Case {
        std::vector<double> i_values, q_values;
        int32_t status;
        double papr_i, papr_q, papr_complex;
    };
    const std::vector<Case> cases = {
        {{3.0}, {4.0}, 0, 0.0, 0.0, 0.0},
        {{1.0, -1.0, 1.0, -1.0}, {0.0, 0.0, 0.0, 0.0}, 0, 0.0, 0.0, 0.0},
        {{2.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, 0, 0.0, 0.0, 0.0},
        {{2.0, 1.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1e-9}, 0, 10 * std::log10(4.0 / 2.0), 0.0, 10 * std::log10(4.0 / 2.0)},
        {{0.0, 0.0}, {0.0, 0.0}, -1, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        double pi = -9, pq = -9, pc = -9;
        EXPECT_EQ(
            Measure_PAPR(static_cast<int32_t>(c.i_values.size()), c.i_values.data(), c.q_values.data(), &pi, &pq, &pc),
            c.status);
        EXPECT_NEAR(pi, c.papr_i, 1e-12);
        EXPECT_NEAR(pq, c.papr_q, 1e-12);
        EXPECT_NEAR(pc, c.papr_complex, 1e-12);
    }
}

TEST(FindPeakMagnitude, LargestAbsoluteValue) {
    const double values[] = {-3.0, 2.0};
    double peak = -1;
    Find_Peak_Magnitude(values, 2, &peak);
    EXPECT_EQ(peak, 3.0);
    Find_Peak_Magnitude(values, 0, &peak);
    EXPECT_EQ(peak, 0.0);
}

TEST(WaveformStatistics, LongArraysGiveTheSerialResultsOnAnyThreadCount) {
    // Split counts and maxima against one plain loop each, with NaN and
    // infinite values placed across the ranges' ends.
    const int n = 400001;
    std::mt19937 rng(8);
    std::normal_distribution<double> g;
    std::vector<double> i_values(n), q_values(n);
    for (int k = 0; k < n; ++k) i_values[k] = g(rng), q_values[k] = g(rng);
    std::vector<double> with_gaps = i_values;
    for (int k : {0, 65535, 65536, 131073, 200000, n - 1}) with_gaps[k] = NAN;
    with_gaps[99999] = -INFINITY;
    double expected_peak = 0.0;
    for (double v : with_gaps) {
        if (std::fabs(v) > expected_peak) expected_peak = std::fabs(v);
    }
    std::vector<int32_t> expected_counts(50, 0);
    for (double v : with_gaps) {
        const double bin = std::floor((v + 4.0) * (1.0 / (8.0 / 50)));
        if (bin >= 0.0 && bin < 50.0) ++expected_counts[static_cast<int>(bin)];
    }
    Ccdf first{};
    for (int32_t threads : {1, 3, 8}) {
        Worker_Pool pool(threads);
        // One thread means no runner at all, as on the exports' path.
        Range_Runner* const runner = threads == 1 ? nullptr : &pool;
        double peak = -1;
        Find_Peak_Magnitude(with_gaps.data(), n, &peak, runner);
        EXPECT_EQ(peak, expected_peak) << threads;
        std::vector<int32_t> counts(50, -1);
        std::vector<double> centres(50);
        ASSERT_EQ(Fill_Histogram(with_gaps.data(), n, -4.0, 4.0, counts.data(), centres.data(), 50, runner), 0);
        EXPECT_EQ(counts, expected_counts) << threads;
        const Ccdf c = Measure(i_values, q_values, runner);
        ASSERT_EQ(c.status, 0);
        if (threads == 1) {
            first = c;
        } else {
            EXPECT_EQ(std::memcmp(c.level, first.level, sizeof c.level), 0) << threads;
            EXPECT_EQ(std::memcmp(c.probability, first.probability, sizeof c.probability), 0) << threads;
        }
    }
}

TEST(MeasurePowerFigures, EqualsTheSeparateMeasurementsBitForBitOnAnyThreadCount) {
    // Each figure against the routine that measures it alone, serially:
    // every real compared by its bytes, every status as it is.
    struct Case {
        const char* name;
        int n;
        double scale;    // of the Gaussian samples
        int zero_every;  // every such sample 0.0 (0: none)
        double tiny;     // value of every seventh sample (0.0: kept)
        bool with_nan;
    };
    const Case cases[] = {
        {"gaussian, several ranges", 400001, 1.0, 0, 0.0, false},
        {"gaps of zeros and samples below the floors", 300007, 3.0, 3, 1e-7, false},
        {"NaN samples are in no figure", 262147, 1.0, 0, 0.0, true},
        {"one sample", 1, 2.0, 0, 0.0, false},
        {"all zero", 140000, 1.0, 1, 0.0, false},
        {"every power below the epsilon", 150000, 1e-8, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(c.n);
        std::normal_distribution<double> g;
        std::vector<double> i_values(c.n), q_values(c.n);
        for (int k = 0; k < c.n; ++k) {
            i_values[k] = c.scale * g(rng);
            q_values[k] = c.scale * g(rng);
            if (c.zero_every > 0 && k % c.zero_every == 0) i_values[k] = q_values[k] = 0.0;
            if (c.tiny != 0.0 && k % 7 == 1) i_values[k] = q_values[k] = c.tiny;
            if (c.with_nan && k % 65536 == 17) i_values[k] = NAN;
        }
        const Ccdf ccdf = Measure(i_values, q_values);
        double papr[3] = {}, peak_i = -1, peak_q = -1;
        const int32_t papr_status = Measure_PAPR_And_Peaks(c.n, i_values.data(), q_values.data(), &papr[0], &papr[1],
                                                           &papr[2], &peak_i, &peak_q);
        const double mean = Mean_Power(i_values.data(), q_values.data(), c.n);
        for (int32_t threads : {1, 2, 3, 8}) {
            Worker_Pool pool(threads);
            Range_Runner* const runner = threads == 1 ? nullptr : &pool;
            const Power_Peaks peaks = Measure_Power_Peaks(c.n, i_values.data(), q_values.data(), runner);
            EXPECT_EQ(peaks.in_phase_magnitude, peak_i) << c.name << threads;
            EXPECT_EQ(peaks.quadrature_magnitude, peak_q) << c.name << threads;
            // The PAPR from the three sums formed apart and these peaks.
            int32_t active = -1;
            const double sum_i = Ordered_Papr_Sum(0, c.n, i_values.data(), q_values.data());
            const double sum_q = Ordered_Papr_Sum(1, c.n, i_values.data(), q_values.data());
            const double sum_p = Ordered_Papr_Sum(2, c.n, i_values.data(), q_values.data(), &active);
            double apart[3] = {-1.0, -1.0, -1.0};
            EXPECT_EQ(Papr_From_Sums(peaks, sum_i, sum_q, sum_p, active, &apart[0], &apart[1], &apart[2]), papr_status)
                << c.name << threads;
            EXPECT_EQ(std::memcmp(apart, papr, sizeof papr), 0) << c.name << threads;
            // Peaks given or not; on one thread the vector and the scalar pass.
            for (const int variant : {0, 1, 2}) {
                const bool given = variant >= 1;
                const bool vector = variant != 2;
                if (!vector && threads > 1) continue;
                Ccdf got{};
                for (double& v : got.level) v = -99.0;
                for (double& v : got.probability) v = -99.0;
                Power_Figures f;
                Measure_Power_Figures(c.n, i_values.data(), q_values.data(), given ? &peaks : nullptr, got.level,
                                      got.probability, &f, runner, vector);
                const std::string where = std::string(c.name) + ", threads " + std::to_string(threads) +
                                          (given ? ", peaks given" : "") + (vector ? "" : ", scalar");
                EXPECT_EQ(f.ccdf_status == 0, ccdf.status == 0) << where;
                EXPECT_EQ(std::memcmp(got.level, ccdf.level, sizeof got.level), 0) << where;
                EXPECT_EQ(std::memcmp(got.probability, ccdf.probability, sizeof got.probability), 0) << where;
                EXPECT_EQ(f.papr_status, papr_status) << where;
                const double got_papr[3] = {f.papr_i, f.papr_q, f.papr_complex};
                EXPECT_EQ(std::memcmp(got_papr, papr, sizeof papr), 0) << where;
                EXPECT_EQ(std::memcmp(&f.mean_power, &mean, sizeof mean), 0) << where;
                EXPECT_EQ(f.peaks.in_phase_magnitude, peak_i) << where;
                EXPECT_EQ(f.peaks.quadrature_magnitude, peak_q) << where;
            }
        }
    }
}

}  // namespace
}  // namespace oskel
