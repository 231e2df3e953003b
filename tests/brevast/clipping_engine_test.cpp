/*
 * Tests the clipping engine from its single steps up to whole runs, in mode 0 (clipping alone) and
 * mode 1 (clipping, gain curve and shaping filter). The fixture builds one work area per length,
 * and a test must prepare it before it runs the engine or reads the gain table and taps inside it.
 * Clip_And_Filter is first checked against worked numbers and against its steps run one by one. It
 * then serves as the reference for Clip_And_Filter_Lean, which must match it bit for bit across
 * kernels, thread counts and ways of feeding the input.
 */
#include "brevast/clipping_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "brevast/band_shift.h"
#include "brevast/clipping_job.h"
#include "signal_library/fir_filtering.h"
#include "support/worker_pool.h"

namespace oskel {
namespace {

// A work area with its shaping filter designed, for n samples.
class Engine : public ::testing::Test {
protected:
    // Must run again whenever the length or the ratio changes: the regions are laid out for n, the
    // filter region starting where the gain region ends. The byte count is rounded up to whole
    // doubles, so 17 bytes would take (17 + 7) / 8 = 3. The fill of -123.0 marks memory that
    // nothing has written since, which the step-by-step test uses to see that the spare arrays
    // stay untouched.
    void Prepare(int32_t n, int32_t ratio = 4) {
        size_t bytes = 0;
        ASSERT_TRUE(Work_Area_Bytes(n, &bytes));
        block_.assign((bytes + 7) / 8, -123.0);
        ASSERT_EQ(Design_Clipping_Filter(block_.data(), ratio, n), 0);
        gain_ = Layout_Gain_Region(block_.data(), n);
        filter_ = Layout_Filter_Region(gain_.end, n);
    }
    // Owns the memory that gain_ and filter_ point into; both are laid out afresh after each
    // refill, since a refill can move it.
    std::vector<double> block_;
    Gain_Region gain_{};
    Filter_Region filter_{};
};

// A multi-carrier test waveform with a high peak-to-average ratio.
void Multi_Carrier(int n, std::vector<double>& i_values, std::vector<double>& q_values) {
    // Cleared first because the carriers are added up in place.
    i_values.assign(n, 0.0);
    q_values.assign(n, 0.0);
    // Carriers with scattered phases line up now and then: high peaks.
    for (int c = -8; c <= 8; ++c) {
        // The phase depends on the carrier number alone, so each call gives the same waveform for
        // the same n.
        const double phase = std::fmod(2.39996 * c * c * c + 1.1 * c, 2 * std::numbers::pi);
        for (int k = 0; k < n; ++k) {
            // Carrier c makes c turns in 97 samples, so the sum repeats every 97 samples; with 17
            // carriers of unit size the envelope cannot pass 17.
            const double a = 2 * std::numbers::pi * c * k / 97.0 + phase;
            i_values[k] += std::cos(a);
            q_values[k] += std::sin(a);
        }
    }
}

TEST_F(Engine, Mode0ClipsEachComponentAtRTimesThePeakEnvelope) {
    // Peak envelope 1.25 from the last sample, so T = 0.8 x 1.25 = 1.0.
    const double in_i[] = {-1.0, -1.2, 0.5, 0.75};
    const double in_q[] = {0.3, 0.3, -1.1, 1.0};
    double out_i[4], out_q[4];
    Prepare(4);
    ASSERT_EQ(Clip_And_Filter(block_.data(), 4, 0.8, in_i, in_q, out_i, out_q, 0), 0);
    EXPECT_EQ(out_i[0], -1.0);
    EXPECT_EQ(out_q[0], 0.3);
    EXPECT_EQ(out_i[1], -1.0);
    EXPECT_EQ(out_q[1], 0.3);
    EXPECT_EQ(out_q[2], -1.0);
    EXPECT_EQ(out_i[3], 0.75);
    EXPECT_EQ(out_q[3], 1.0);

    std::vector<double> i_values, q_values;
    Multi_Carrier(300, i_values, q_values);
    std::vector<double> o_i(300), o_q(300);
    Prepare(300);
    // With ratio 1 the limit is the peak envelope itself, which no single component can exceed, so
    // the output must equal the input exactly.
    ASSERT_EQ(Clip_And_Filter(block_.data(), 300, 1.0, i_values.data(), q_values.data(), o_i.data(), o_q.data(), 0), 0);
    EXPECT_EQ(o_i, i_values);
    EXPECT_EQ(o_q, q_values);
}

TEST(KneeScale, WorkedExample) {
    // The arguments are the sums of squares of the clipped and of the filtered envelope, the peak
    // of the input envelope, the crest of the clipped one and the clipping ratio, as the
    // step-by-step test passes them.
    const double scale = Knee_Scale(0.25, 1.0, 1.0, 2.0, 0.8);
    EXPECT_NEAR(scale, 0.59225, 1e-12);
    // 65536 x 0.59225 = 38813.7, cut to 38813: the index where the gain table test expects the
    // fall to begin.
    EXPECT_EQ(static_cast<int>(65536 * scale), 38813);
    // The scale is not held to 1.
    EXPECT_NEAR(Knee_Scale(3.0, 5.0, 2.0, 1.5, 1.0), 1.15, 1e-15);
}

TEST_F(Engine, GainTableFollowsTheHalfCosineAboveTheKnee) {
    const int n = 100;
    Prepare(n);
    std::vector<double> in(n, 0.5), out_i(n), out_q(n);
    // The constant samples serve only to make the call; what is checked is the table built from
    // the scale.
    ASSERT_EQ(Apply_Gain_Curve(n, in.data(), in.data(), out_i.data(), out_q.data(), 0.59225, gain_), 0);
    const double* table = gain_.gain_table;
    EXPECT_EQ(table[38812], 1.0);
    EXPECT_EQ(table[38813], 1.0);
    // The fall spans 65536 - 38813 = 26723 steps, so one step before its end the half cosine is
    // about (pi / 26723)^2 / 4 = 3.5e-9.
    EXPECT_NEAR(table[65535], 3.5e-9, 0.1e-9);
    EXPECT_NEAR(table[38813 + (65536 - 38813) / 2], 0.5, 1e-4);
    for (int k = 38814; k < 65536; ++k) ASSERT_LE(table[k], table[k - 1]);

    ASSERT_EQ(Apply_Gain_Curve(n, in.data(), in.data(), out_i.data(), out_q.data(), -0.5, gain_), 0);
    EXPECT_LT(table[0], 1.0) << "a negative knee starts below 1";
    ASSERT_EQ(Apply_Gain_Curve(n, in.data(), in.data(), out_i.data(), out_q.data(), NAN, gain_), 0);
    EXPECT_EQ(table[65535], 1.0) << "no finite knee: the table stays at 1";
    // This knee times 65536 is beyond the range of any integer type, yet the call must succeed.
    // Seen from so far below, index 0 already lies at the end of the fall, where the gain has
    // reached zero.
    ASSERT_EQ(Apply_Gain_Curve(n, in.data(), in.data(), out_i.data(), out_q.data(), -1e300, gain_), 0);
    EXPECT_NEAR(table[0], 0.0, 1e-9);
}

TEST_F(Engine, RebuiltSamplesAgreeWithTheLiteralPhaseFormula) {
    // out = cos(atan2(Q, I)) g |x| and sin(atan2(Q, I)) g |x|, evaluated
    // literally, against the engine's quotient form: within a few ulps of
    // the sample's magnitude g |x|.
    const int n = 5000;
    std::vector<double> i_values(n), q_values(n);
    for (int k = 0; k < n; ++k) {
        i_values[k] = std::sin(1.7 * k) * std::exp(std::sin(0.01 * k) * 3);
        q_values[k] = std::cos(2.3 * k + 0.4) * (k % 7 == 0 ? 1e-9 : 1.0);
    }
    // A zero envelope would make the quotient form divide by zero; the expected outputs are zero
    // because the envelope is a factor of both.
    i_values[10] = 0.0;
    q_values[10] = 0.0;
    i_values[11] = -0.0;
    q_values[11] = 2.0;
    Prepare(n);
    std::vector<double> out_i(n), out_q(n);
    ASSERT_EQ(Apply_Gain_Curve(n, i_values.data(), q_values.data(), out_i.data(), out_q.data(), 0.6, gain_), 0);
    for (int k = 0; k < n; ++k) {
        const double envelope = std::sqrt(i_values[k] * i_values[k] + q_values[k] * q_values[k]);
        const double shaped = gain_.gain_table[gain_.gain_index[k]] * envelope;
        const double phase = std::atan2(q_values[k], i_values[k]);
        // The tolerance is the spacing of doubles at the shaped envelope, not at the component: a
        // component near zero has a far finer spacing than the cosine or sine of a rounded phase
        // can reach.
        const double ulp = std::nextafter(shaped, INFINITY) - shaped;
        EXPECT_NEAR(out_i[k], std::cos(phase) * shaped, 4 * ulp) << k;
        EXPECT_NEAR(out_q[k], std::sin(phase) * shaped, 4 * ulp) << k;
    }
}

TEST(QuantiseEnvelopeIndex, RangeMapping) {
    std::vector<double> envelope = {2.0, 2.0, 2.0}, position(3);
    std::vector<int32_t> index(3);
    // Zero asks the routine to derive the range from the data and write its half width back, while
    // the 1.0 further down is taken as given. The variable must be cleared before each derived
    // case, or the last result would be used as the range.
    double half = 0.0;
    ASSERT_EQ(Quantise_Envelope_Index(position.data(), envelope.data(), index.data(), 3, &half, 16), 0);
    // When the smallest and largest envelope are equal there is no range to divide by, and each
    // sample goes to the middle index.
    for (int32_t i : index) EXPECT_EQ(i, 32767);
    envelope = {1.0, 3.0, 2.0};
    half = 0.0;
    ASSERT_EQ(Quantise_Envelope_Index(position.data(), envelope.data(), index.data(), 3, &half, 16), 0);
    EXPECT_EQ(half, 1.0);
    // Middle 2 and half width 1 give the index 32767 x (1 + (x - 2) / 1): 0 for 1, 32767 for 2 and
    // 65534 for 3.
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 65534);
    EXPECT_EQ(index[2], 32767);
    envelope = {1.0, NAN, 2.0};
    half = 0.0;
    EXPECT_EQ(Quantise_Envelope_Index(position.data(), envelope.data(), index.data(), 3, &half, 16), 1);
    envelope = {1.0, 5.0};
    half = 1.0;  // given: mid 0, so 5 lies outside
    EXPECT_EQ(Quantise_Envelope_Index(position.data(), envelope.data(), index.data(), 2, &half, 16), 1);
    // A count of zero succeeds, even with the envelope that has just been refused.
    EXPECT_EQ(Quantise_Envelope_Index(position.data(), envelope.data(), index.data(), 0, &half, 16), 0);
}

TEST_F(Engine, Mode1WithRatioOneIsTheShapingFilterAlone) {
    const int n = 400;
    std::vector<double> i_values, q_values;
    Multi_Carrier(n, i_values, q_values);
    Prepare(n);
    std::vector<double> out_i(n), out_q(n);
    ASSERT_EQ(Clip_And_Filter(block_.data(), n, 1.0, i_values.data(), q_values.data(), out_i.data(), out_q.data(), 1),
              0);
    // A flat table at 1 means the gain stage can change a sample by no more than the rounding of
    // its rebuilding, which is why the filtered outputs below are compared with a tolerance and
    // not bit for bit.
    for (int k = 0; k < GAIN_TABLE_SIZE; ++k) ASSERT_EQ(gain_.gain_table[k], 1.0);
    std::vector<double> expected_i(n), expected_q(n);
    Filter_Cyclic_Reference(n, i_values.data(), CLIP_FILTER_TAPS, filter_.taps, expected_i.data());
    Filter_Cyclic_Reference(n, q_values.data(), CLIP_FILTER_TAPS, filter_.taps, expected_q.data());
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(out_i[k], expected_i[k], 1e-12);
        EXPECT_NEAR(out_q[k], expected_q[k], 1e-12);
    }
}

TEST_F(Engine, Mode1IsItsSeparateStepsBitForBit) {
    // The steps one after another by their own routines, each filter by its
    // scalar definition, against the engine's fused passes.
    struct Case {
        int n, bandwidth_ratio;
        double r;
    };
    // 95 samples is the shortest length that mode 1 takes; the edge inputs test sees 94 refused.
    const Case cases[] = {{95, 4, 0.8}, {1000, 4, 0.7}, {4001, 16, 0.85}, {140000, 8, 0.75}};
    for (const Case& c : cases) {
        const int n = c.n;
        std::vector<double> i_values, q_values;
        Multi_Carrier(n, i_values, q_values);
        i_values[5] = q_values[5] = 0.0;  // a zero envelope takes the literal phase form
        Prepare(n, c.bandwidth_ratio);
        std::vector<double> envelope(n), clipped(n), filtered(n), pre_i(n), pre_q(n), expected_i(n), expected_q(n);
        Compute_Envelope(n, i_values.data(), q_values.data(), envelope.data());
        const Envelope_Stats input = Envelope_Statistics(n, envelope.data());
        Clip_Envelope(n, envelope.data(), clipped.data(), c.r);
        const Envelope_Stats clipped_stats = Envelope_Statistics(n, clipped.data());
        Filter_Cyclic_Reference(n, clipped.data(), CLIP_FILTER_TAPS, filter_.taps, filtered.data());
        const Envelope_Stats filtered_stats = Envelope_Statistics(n, filtered.data());
        // The peak comes from the envelope before clipping and the crest from the one after it;
        // mixing them up would move the knee and with it the whole gain table.
        const double scale = Knee_Scale(clipped_stats.sum_of_squares, filtered_stats.sum_of_squares, input.peak,
                                        clipped_stats.crest, c.r);
        // A second block keeps this table apart from the engine's own, so that the two can be
        // compared at the end. It needs no filter design, since the taps are read from the
        // prepared block.
        std::vector<double> other_block(block_.size());
        const Gain_Region other = Layout_Gain_Region(other_block.data(), n);
        ASSERT_EQ(Apply_Gain_Curve(n, i_values.data(), q_values.data(), pre_i.data(), pre_q.data(), scale, other), 0);
        Filter_Cyclic_Reference(n, pre_i.data(), CLIP_FILTER_TAPS, filter_.taps, expected_i.data());
        Filter_Cyclic_Reference(n, pre_q.data(), CLIP_FILTER_TAPS, filter_.taps, expected_q.data());
        const size_t bytes = static_cast<size_t>(n) * sizeof(double);
        // Starting from NaN makes a sample that the engine failed to write show up as a
        // difference.
        std::vector<double> out_i(n, NAN), out_q(n, NAN);
        ASSERT_EQ(
            Clip_And_Filter(block_.data(), n, c.r, i_values.data(), q_values.data(), out_i.data(), out_q.data(), 1), 0);
        EXPECT_EQ(std::memcmp(out_i.data(), expected_i.data(), bytes), 0) << n;
        EXPECT_EQ(std::memcmp(out_q.data(), expected_q.data(), bytes), 0) << n;
        EXPECT_EQ(std::memcmp(gain_.gain_table, other.gain_table, GAIN_TABLE_SIZE * sizeof(double)), 0);
        // The spare arrays keep what the caller left there.
        const Spare_Arrays spare = Spare_Work_Arrays(block_.data(), n);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(spare.first[k], -123.0) << k;
            ASSERT_EQ(spare.second[k], -123.0) << k;
        }
    }
}

TEST_F(Engine, Mode1LowersThePeakToAverageRatio) {
    const int n = 4000;
    std::vector<double> i_values, q_values;
    Multi_Carrier(n, i_values, q_values);
    // Peak power over mean power in decibels: a peak of four times the mean gives 10 log10(4) =
    // 6.02.
    auto papr = [n](const std::vector<double>& i, const std::vector<double>& q) {
        double peak = 0, sum = 0;
        for (int k = 0; k < n; ++k) {
            const double p = i[k] * i[k] + q[k] * q[k];
            peak = std::max(peak, p);
            sum += p;
        }
        return 10 * std::log10(peak / (sum / n));
    };
    Prepare(n, 8);
    double previous = papr(i_values, q_values);
    // The order matters. The run at 1.0 only filters and sets the figure that 0.9 must beat, since
    // filtering alone can move the ratio either way; each smaller r must then beat the one before.
    // Every run starts from the original input, not from the last output.
    for (double r : {1.0, 0.9, 0.8, 0.7}) {
        std::vector<double> out_i(n), out_q(n);
        ASSERT_EQ(Clip_And_Filter(block_.data(), n, r, i_values.data(), q_values.data(), out_i.data(), out_q.data(), 1),
                  0);
        const double now = papr(out_i, out_q);
        if (r < 1.0) {
            EXPECT_LT(now, previous) << r;
        }
        previous = now;
    }
}

TEST_F(Engine, Mode1EdgeInputs) {
    const int n = 200;
    Prepare(n);
    // The outputs start at 7.0, so zeros found there afterwards were written by the engine.
    std::vector<double> zero(n, 0.0), out_i(n, 7.0), out_q(n, 7.0);
    ASSERT_EQ(Clip_And_Filter(block_.data(), n, 0.8, zero.data(), zero.data(), out_i.data(), out_q.data(), 1), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(out_i[k], 0.0);
        EXPECT_EQ(out_q[k], 0.0);
    }
    std::vector<double> bad(n, 0.5);
    // One sample in 200 that is not finite is enough to fail the whole call.
    bad[17] = NAN;
    EXPECT_EQ(Clip_And_Filter(block_.data(), n, 0.8, bad.data(), zero.data(), out_i.data(), out_q.data(), 1), 1);
    bad[17] = INFINITY;
    EXPECT_EQ(Clip_And_Filter(block_.data(), n, 0.8, bad.data(), zero.data(), out_i.data(), out_q.data(), 1), 1);
    // Designing the filter still succeeds at 94 samples, as Prepare asserts, so the refusal comes
    // from Clip_And_Filter.
    Prepare(94);
    EXPECT_EQ(Clip_And_Filter(block_.data(), 94, 0.8, zero.data(), zero.data(), out_i.data(), out_q.data(), 1), 1)
        << "too short for the shaping filter";
}

// The lean engine that the job runs against the reference engine, bit for
// bit: the same status, outputs, gain table and limit verdict, with the
// band shift around both (the reference turning back by
// Shift_Frequency_Back, the lean engine by the angles kept in its output
// arrays), on one thread and on a pool.
// How the lean engine meets its input: turned beforehand by
// Shift_Frequency_Keeping, or turned as it reads it from arrays or from a
// feed that has no arrays to show, the kept values there on entry or made
// by the engine as it goes.
enum class Feed_Kind { Turned_Before, Arrays, Read_Only, Kept_As_It_Goes };

// Gives the suffix that tells the feeds apart in failure messages, empty for the input turned
// beforehand. The return after the switch serves a value outside the enumerators.
const char* Feed_Name(Feed_Kind kind) {
    switch (kind) {
        case Feed_Kind::Turned_Before: return "";
        case Feed_Kind::Arrays: return ", read from arrays";
        case Feed_Kind::Read_Only: return ", read only";
        case Feed_Kind::Kept_As_It_Goes: return ", kept values made as it goes";
    }
    return "";
}

// Answers false to Arrays, so the engine has to fetch its samples through Read. It keeps bare
// pointers, so the vectors behind them must outlive it, and Read changes no state of the feed, so
// several threads can call it at once.
class Reading_Feed final : public Sample_Feed {
public:
    Reading_Feed(const double* i_values, const double* q_values) : i_(i_values), q_(q_values) {}
    bool Arrays(const double**, const double**) const override { return false; }
    // first and count are in samples, and the caller provides room for count doubles in both
    // targets.
    void Read(int64_t first, int64_t count, double* i_values, double* q_values) const override {
        std::memcpy(i_values, i_ + first, static_cast<size_t>(count) * sizeof(double));
        std::memcpy(q_values, q_ + first, static_cast<size_t>(count) * sizeof(double));
    }

private:
    const double* i_;
    const double* q_;
};

bool Same_Bytes(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(Engine, LeanEngineIsTheReferenceBitForBit) {
    // Zero has no branch of its own below: the input arrays simply keep the zeros they start with.
    enum class Shape { Carriers, Zero, Constant, Carriers_Nan_Late };
    struct Case {
        const char* name;
        int32_t n, mode;
        double r;
        int32_t bandwidth_ratio;
        Shape shape;
        double level;
        double shift;  // Hz at 10 MHz; 0: no band shift
        int32_t threads;
        int32_t status;
    };
    const Case cases[] = {
        {"mode 0, one sample", 1, 0, 0.8, 4, Shape::Carriers, 1.0, 0, 1, 0},
        {"mode 0, short", 200, 0, 0.7, 4, Shape::Carriers, 1.0, 0, 1, 0},
        {"mode 0, long, threads", 300001, 0, 0.8, 4, Shape::Carriers, 3.0, 0, 4, 0},
        {"mode 0, off centre", 20000, 0, 0.9, 4, Shape::Carriers, 1.0, 1.3e6, 1, 0},
        {"mode 0, zero envelope", 200, 0, 0.8, 4, Shape::Zero, 0.0, 0, 1, 0},
        {"mode 1, shortest", 95, 1, 0.8, 4, Shape::Carriers, 1.0, 0, 1, 0},
        {"mode 1, too short", 94, 1, 0.8, 4, Shape::Carriers, 1.0, 0, 1, 1},
        {"mode 1, one block and one", 16385, 1, 0.7, 8, Shape::Carriers, 1.0, 0, 2, 0},
        {"mode 1, long, threads", 140000, 1, 0.75, 8, Shape::Carriers, 1.0, 0, 3, 0},
        {"mode 1, long, off centre, threads", 300001, 1, 0.8, 16, Shape::Carriers, 100.0, -2.1e6, 8, 0},
        // The pipelined sums: one maker whose ring wraps twice, more makers
        // than blocks, and the rounds on two threads, at odd lengths.
        {"mode 1, odd, ring wraps, 3 threads", 200001, 1, 0.8, 8, Shape::Carriers, 1.0, 0.4e6, 3, 0},
        {"mode 1, odd, few blocks, 8 threads", 50001, 1, 0.75, 8, Shape::Carriers, 1.0, 0, 8, 0},
        {"mode 1, odd, rounds, 2 threads", 50001, 1, 0.75, 8, Shape::Carriers, 1.0, -0.4e6, 2, 0},
        // Ranges whose last block is a single sample, the reach of their
        // neighbours crossing it.
        {"mode 1, two blocks, the second of one sample, 2 threads", 4097, 1, 0.8, 8, Shape::Carriers, 1.0, 0.9e6, 2,
         0},
        {"mode 1, three blocks, the last of one sample, 3 threads", 8193, 1, 0.8, 8, Shape::Carriers, 1.0, -0.9e6, 3,
         0},
        // A sample the gain table cannot place, in the last block.
        {"mode 1, NaN late", 50001, 1, 0.8, 8, Shape::Carriers_Nan_Late, 1.0, 0, 1, 1},
        {"mode 1, NaN late, 3 threads", 50001, 1, 0.8, 8, Shape::Carriers_Nan_Late, 1.0, 0.4e6, 3, 1},
        {"mode 1, NaN late, 8 threads", 50001, 1, 0.8, 8, Shape::Carriers_Nan_Late, 1.0, 0, 8, 1},
        {"mode 1, off centre", 20000, 1, 0.85, 4, Shape::Carriers, 1.0, 1.3e6, 1, 0},
        {"mode 1, ratio 1", 4000, 1, 1.0, 4, Shape::Carriers, 1.0, 0, 1, 0},
        {"mode 1, zero envelope", 200, 1, 0.8, 4, Shape::Zero, 0.0, 0, 1, 0},
        {"mode 1, constant envelope", 5000, 1, 0.8, 4, Shape::Constant, 2.0, 0, 1, 0},
        {"mode 1, constant envelope, off centre", 5000, 1, 0.8, 4, Shape::Constant, 2.0, 0.7e6, 2, 0},
        {"mode 1, huge level", 4000, 1, 0.8, 4, Shape::Carriers, 1e140, 0, 1, 0},
        {"mode 1, tiny level", 4000, 1, 0.8, 4, Shape::Carriers, 1e-160, 0, 1, 0},
    };
    constexpr double kRate = 10e6;
    for (const Case& c : cases) {
        const int32_t n = c.n;
        std::vector<double> in_i(n, 0.0), in_q(n, 0.0);
        if (c.shape == Shape::Carriers || c.shape == Shape::Carriers_Nan_Late) {
            Multi_Carrier(n, in_i, in_q);
            // The NaN sits at index 49994 of 50001, so nearly all of the input is sound before the
            // engine meets it.
            if (c.shape == Shape::Carriers_Nan_Late) in_q[n - 7] = NAN;
        } else if (c.shape == Shape::Constant) {
            // Components of one magnitude: every envelope exactly sqrt(2).
            for (int32_t k = 0; k < n; ++k) {
                // The signs follow periods of 3 and 2, so the samples jump between quadrants,
                // repeating every 6, while the envelope stays the same.
                in_i[k] = k % 3 == 0 ? -1.0 : 1.0;
                in_q[k] = k % 2 == 0 ? 1.0 : -1.0;
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            // The extreme levels press on the squares: at 1e140 a power can reach (17e140)^2,
            // about 2.9e282, which is still finite, while at 1e-160 the squares fall near 1e-320,
            // among the subnormal doubles.
            in_i[k] *= c.level;
            in_q[k] *= c.level;
        }
        // The limit grows with the level, so the verdict depends on the waveform and not on its
        // scale. For the zero input it is 0, which zero outputs still meet because the test is <=.
        const double limit = 4.0 * c.level;
        Prepare(n, c.bandwidth_ratio);

        // The reference turns copies, since the shift works in place and the lean runs need the
        // untouched input.
        std::vector<double> ref_in_i = in_i, ref_in_q = in_q, kept_cos(n), kept_sin(n);
        std::vector<double> ref_i(n, NAN), ref_q(n, NAN);
        if (c.shift != 0) {
            Shift_Frequency_Keeping(n, ref_in_i.data(), ref_in_q.data(), c.shift, kRate, kept_cos.data(),
                                    kept_sin.data());
        }
        const int32_t ref_status = Clip_And_Filter(block_.data(), n, c.r, ref_in_i.data(), ref_in_q.data(),
                                                   ref_i.data(), ref_q.data(), c.mode);
        ASSERT_EQ(ref_status, c.status) << c.name;
        // The limit is judged on the samples after they are turned back, so this must come before
        // the loop below.
        if (c.shift != 0) Shift_Frequency_Back(n, ref_i.data(), ref_q.data(), kept_cos.data(), kept_sin.data());
        bool expected_within = true;
        for (int32_t k = 0; k < n; ++k) {
            // A NaN fails both comparisons and so counts as outside the limit.
            expected_within = expected_within && std::fabs(ref_i[k]) <= limit && std::fabs(ref_q[k]) <= limit;
        }

        // One pool serves all the runs of a case, two kernels by four feeds; with a single thread
        // the engine is given no pool.
        Worker_Pool pool(c.threads);
        // The vector passes (where the processor has them) and the scalar ones.
        for (const Engine_Kernel kernel : {Engine_Kernel::Automatic, Engine_Kernel::Scalar}) {
            const std::string kernel_name = std::string(c.name) + (kernel == Engine_Kernel::Scalar ? ", scalar" : "");
            // The gain curve falls from 1 to 0, so an entry still at -1.0 was never filled.
            std::vector<double> gain_table(GAIN_TABLE_SIZE, -1.0);
            // The scratch size depends on the thread count as well as on n, so it must be asked
            // for with the same count that the engine is given.
            std::vector<double> scratch(Lean_Scratch_Reals(n, c.threads));
            // Peaks the engine measures on the way, against a pass over the
            // reference outputs.
            Power_Peaks peaks_seen;
            peaks_seen.power = -1.0;
            const Lean_Engine_Block lean{filter_.taps,
                                         gain_table.data(),
                                         scratch.data(),
                                         c.threads,
                                         c.threads > 1 ? &pool : nullptr,
                                         &peaks_seen,
                                         kernel};
            // The input turned beforehand, or turned by the engine as it
            // reads it from arrays or from a feed that only reads.
            for (const Feed_Kind feed :
                 {Feed_Kind::Turned_Before, Feed_Kind::Arrays, Feed_Kind::Read_Only, Feed_Kind::Kept_As_It_Goes}) {
            const std::string name = kernel_name + Feed_Name(feed);
            // Each run gets fresh inputs and NaN outputs, so nothing from the run before can make
            // it pass.
            std::vector<double> lean_in_i = in_i, lean_in_q = in_q, lean_i(n, NAN), lean_q(n, NAN);
            if (c.shift != 0 && feed == Feed_Kind::Turned_Before) {
                // The output arrays double as storage for the kept cosines and sines: filled here,
                // they are read by the engine for turning back and then hold its results.
                Shift_Frequency_Keeping(n, lean_in_i.data(), lean_in_q.data(), c.shift, kRate, lean_i.data(),
                                        lean_q.data());
            } else if (c.shift != 0 && feed != Feed_Kind::Kept_As_It_Goes) {
                // Only the angles are laid down here; the input stays unturned, because the engine
                // turns it while reading.
                Keep_Shift_Angles(n, c.shift, kRate, lean_i.data(), lean_q.data());
            }
            const Centring_Turns turns(c.shift, kRate);
            // Starts as the wrong answer, so the check passes only if the engine writes its
            // verdict.
            bool within = !expected_within;
            // The lean block points at this object, so it is reset for each run. A power is a sum
            // of squares and cannot be -1.0, so that value left in place would show that nothing
            // was measured.
            peaks_seen = Power_Peaks{};
            peaks_seen.power = -1.0;
            const Array_Feed arrays(lean_in_i.data(), lean_in_q.data());
            const Reading_Feed reading(lean_in_i.data(), lean_in_q.data());
            // The input turned beforehand goes in as plain arrays, the other kinds as a feed. The
            // turns are handed over only when the engine has to make the kept values itself; in
            // that case the output arrays still hold NaN on entry. The cast gives both arms of the
            // inner choice the common base type.
            const int32_t status =
                feed == Feed_Kind::Turned_Before
                    ? Clip_And_Filter_Lean(lean, n, c.r, lean_in_i.data(), lean_in_q.data(), lean_i.data(),
                                           lean_q.data(), c.mode, c.shift != 0, limit, &within)
                    : Clip_And_Filter_Lean(lean, n, c.r,
                                           feed == Feed_Kind::Arrays ? static_cast<const Sample_Feed&>(arrays)
                                                                     : reading,
                                           lean_i.data(), lean_q.data(), c.mode, c.shift != 0, limit, &within,
                                           feed == Feed_Kind::Kept_As_It_Goes ? &turns : nullptr);
            ASSERT_EQ(status, c.status) << name;
            // A feed is only read.
            EXPECT_TRUE(feed == Feed_Kind::Turned_Before || (Same_Bytes(lean_in_i, in_i) && Same_Bytes(lean_in_q, in_q)))
                << name;
            // After a refusal only the status and the untouched input are checked; the outputs
            // carry no promise here.
            if (c.status != 0) continue;
            const size_t bytes = static_cast<size_t>(n) * sizeof(double);
            EXPECT_EQ(std::memcmp(lean_i.data(), ref_i.data(), bytes), 0) << name;
            EXPECT_EQ(std::memcmp(lean_q.data(), ref_q.data(), bytes), 0) << name;
            EXPECT_EQ(within, expected_within) << name;
            if (c.mode == 1) {
                EXPECT_EQ(std::memcmp(gain_table.data(), gain_.gain_table, GAIN_TABLE_SIZE * sizeof(double)), 0)
                    << name;
                // The peaks must be exactly those of a separate pass over the reference outputs,
                // that is, of the samples after they are turned back and not before.
                const Power_Peaks expected = Measure_Power_Peaks(n, ref_i.data(), ref_q.data());
                EXPECT_EQ(peaks_seen.in_phase_power, expected.in_phase_power) << name;
                EXPECT_EQ(peaks_seen.quadrature_power, expected.quadrature_power) << name;
                EXPECT_EQ(peaks_seen.power, expected.power) << name;
                EXPECT_EQ(peaks_seen.in_phase_magnitude, expected.in_phase_magnitude) << name;
                EXPECT_EQ(peaks_seen.quadrature_magnitude, expected.quadrature_magnitude) << name;
            }
            }
        }
    }
}

}  // namespace
}  // namespace oskel
