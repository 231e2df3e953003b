/*
 * Checks a shuffled uniform generator, the Gaussian noise filled from a seed, and two functions
 * that scale noise to a wanted level. The uniform values are compared one by one with a reference
 * that must be stepped in lockstep, while the Gaussian values are judged by mean, variance and
 * cross-correlation. The scaling tests measure the output with Rms and compare it with a level
 * worked out from the ratio in decibels. Refused arguments are matched to their status codes.
 */
#include "signal_library/gaussian_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace oskel {
namespace {

// The minimal standard generator with its shuffle, written independently:
// 64-bit products instead of Schrage's method.
class Reference_Uniform {
public:
    // Takes 40 steps: the first 8 values are dropped and the next 32 fill the table from index 31
    // down to 0. The seed must not be 0, since the multiplication would then stay at 0 for good.
    explicit Reference_Uniform(int64_t seed) : seed_(seed) {
        for (int j = 39; j >= 0; --j) {
            Step();
            if (j < 32) table_[j] = seed_;
        }
        carried_ = table_[0];
    }
    double Next() {
        Step();
        // 67108864 is 2^26 and the carried value is at most 2^31 - 2, so the index stays within 0
        // to 31.
        const int j = static_cast<int>(carried_ / 67108864);
        // The old entry is read before the fresh value replaces it; the other order would return
        // the new value at once and undo the shuffle.
        carried_ = table_[j];
        table_[j] = seed_;
        // The cap keeps the result clear of 1: the largest quotient, 2147483646 / 2147483647, is
        // about 0.9999999995 and is cut to 0.99999988.
        return std::min(carried_ / 2147483647.0, 0.99999988);
    }

private:
    // The product stays below 16807 * 2^31, about 3.6e13, which fits easily in 64 bits.
    void Step() { seed_ = (16807 * seed_) % 2147483647; }
    int64_t seed_;
    int64_t carried_ = 0;
    int64_t table_[32] = {};
};

TEST(UniformDeviate, FirstValuesFromSeedMinusOne) {
    int32_t seed = -1;
    Reference_Uniform reference(1);
    for (int k = 0; k < 1000; ++k) EXPECT_NEAR(Uniform_Deviate(&seed), reference.Next(), 1e-15) << k;
    // The seed must come back positive, because a value of 0 or below would restart the sequence
    // on the next call.
    EXPECT_GT(seed, 0);
    EXPECT_NE(Uniform_Carried_Value(), 0);
}

// Seeds of 0 and below restart from their magnitude, 0 and multiples of the
// modulus counting as 1.
TEST(UniformDeviate, NonPositiveSeedsRestartFromTheirMagnitude) {
    struct Case {
        int32_t seed;
        int64_t start;
    };
    // INT32_MIN has magnitude 2147483648, which leaves 1 modulo 2147483647. That magnitude does
    // not fit in an int32_t, so plain negation would overflow.
    const Case cases[] = {{-1, 1},          {0, 1},        {-12345, 12345}, {-2147483646, 2147483646},
                          {-2147483647, 1}, {INT32_MIN, 1}};
    for (const Case& c : cases) {
        int32_t seed = c.seed;
        Reference_Uniform reference(c.start);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(Uniform_Deviate(&seed), reference.Next(), 1e-15) << c.seed << " " << k;
    }
}

TEST(UniformDeviate, PositiveSeedsContinueAndExtremeSeedsStayDefined) {
    int32_t seed = -1;
    Uniform_Deviate(&seed);
    Reference_Uniform reference(1);
    // Discards the value matching the call above, so that both generators stand at the same point.
    reference.Next();
    // A positive seed continues the sequence without reinitialising.
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(Uniform_Deviate(&seed), reference.Next(), 1e-15);
    // These seeds are tested for range alone. 2147483647 is positive, so it does not trigger a
    // restart, although it equals the modulus.
    for (int32_t extreme : {INT32_MIN, -2147483647, 0, 2147483647}) {
        int32_t s = extreme;
        for (int k = 0; k < 100; ++k) {
            const double u = Uniform_Deviate(&s);
            EXPECT_GT(u, 0.0);
            EXPECT_LE(u, 0.99999988);
        }
    }
}

TEST(GaussianNoise, MeanAndVarianceOverALargeSample) {
    const int n = 400000;
    std::vector<double> i_values(n), q_values(n);
    int32_t seed = -7;
    ASSERT_EQ(Fill_Gaussian_Noise(n, &seed, i_values.data(), q_values.data()), 0);
    for (const auto* v : {&i_values, &q_values}) {
        double sum = 0, squares = 0;
        for (double x : *v) {
            sum += x;
            squares += x * x;
        }
        const double mean = sum / n;
        // The mean of n unit-variance values has a standard error of 1 / sqrt(n), so this allows
        // five of them, about 0.0079 here.
        EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n));
        // The standard error of the variance is about sqrt(2 / n) = 0.0022, so 0.01 leaves roughly
        // four and a half.
        EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.01);
    }
    double correlation = 0;
    for (int k = 0; k < n; ++k) correlation += i_values[k] * q_values[k];
    EXPECT_NEAR(correlation / n, 0.0, 5.0 / std::sqrt(n));
}

TEST(GaussianNoise, CountChecks) {
    std::vector<double> i_values(24, 5.0), q_values(24, 5.0);
    int32_t seed = 3;
    // 23 and 4194305 are refused without touching the buffers or advancing the seed; 24 is
    // accepted further down.
    EXPECT_EQ(Fill_Gaussian_Noise(23, &seed, i_values.data(), q_values.data()), 1);
    EXPECT_EQ(Fill_Gaussian_Noise(4194305, &seed, i_values.data(), q_values.data()), 1);
    EXPECT_EQ(i_values[0], 5.0);
    EXPECT_EQ(seed, 3);
    EXPECT_EQ(Fill_Gaussian_Noise(24, &seed, i_values.data(), q_values.data()), 0);
    EXPECT_NE(i_values[23], 5.0);
}

double Rms(const std::vector<double>& i, const std::vector<double>& q) {
    double s = 0;
    for (size_t k = 0; k < i.size(); ++k) s += i[k] * i[k] + q[k] * q[k];
    return std::sqrt(s / i.size());
}

TEST(ScaleNoiseToSignal, RatioSetsTheNoiseLevel) {
    const int n = 1000;
    std::vector<double> si(n), sq(n), ni(n), nq(n), oi(n), oq(n);
    for (int k = 0; k < n; ++k) {
        si[k] = std::cos(0.1 * k);
        sq[k] = std::sin(0.1 * k);
        // The noise has an RMS of 3, unlike the signal's 1, so the expected levels are met only if
        // the noise's own level is divided out.
        ni[k] = (k % 2 ? 1.0 : -1.0) * 3.0;
        nq[k] = 0.0;
    }
    ASSERT_EQ(Scale_Noise_To_Signal(n, si.data(), sq.data(), ni.data(), nq.data(), 20.0, 1.0, 1, oi.data(), oq.data()),
              0);
    EXPECT_NEAR(Rms(oi, oq), 0.1, 1e-12);
    // 80 dB is an amplitude ratio of 1e-4; times the factor 2 and divided by 4, the RMS becomes
    // 5e-5.
    ASSERT_EQ(Scale_Noise_To_Signal(n, si.data(), sq.data(), ni.data(), nq.data(), 80.0, 2.0, 4, oi.data(), oq.data()),
              0);
    EXPECT_NEAR(Rms(oi, oq), 1e-4 * 2.0 / 4, 1e-15);
    struct Case {
        double ratio, factor;
        int32_t divisor, status;
    };
    for (const Case& c : {Case{80.000001, 1, 1, 2}, Case{-3.1, 1, 1, 2}, Case{NAN, 1, 1, 2}, Case{0, 0.99, 1, 3},
                          Case{0, 2.01, 1, 3}, Case{0, NAN, 1, 3}, Case{0, 1, 0, 4}, Case{0, 1, 8193, 4}}) {
        EXPECT_EQ(Scale_Noise_To_Signal(n, si.data(), sq.data(), ni.data(), nq.data(), c.ratio, c.factor, c.divisor,
                                        oi.data(), oq.data()),
                  c.status);
    }
    // Noise of zero power cannot be scaled to any level, so it has its own status and the output
    // keeps its 9.0.
    std::vector<double> silent(n, 0.0);
    oi.assign(n, 9.0);
    EXPECT_EQ(
        Scale_Noise_To_Signal(n, si.data(), sq.data(), silent.data(), silent.data(), 0, 1, 1, oi.data(), oq.data()), 5);
    EXPECT_EQ(oi[0], 9.0);
    EXPECT_EQ(Scale_Noise_To_Signal(23, si.data(), sq.data(), ni.data(), nq.data(), 0, 1, 1, oi.data(), oq.data()), 1);
}

class FrameTest : public ::testing::Test {
protected:
    static constexpr int n = CARRIER_FRAME_LENGTH;
    std::vector<double> in_i = std::vector<double>(n), in_q = std::vector<double>(n);
    std::vector<double> acc_i = std::vector<double>(n, 0.0), acc_q = std::vector<double>(n, 0.0);
    void SetUp() override {
        for (int k = 0; k < n; ++k) {
            in_i[k] = std::sin(0.001 * k) + 0.5;
            in_q[k] = std::cos(0.0007 * k);
        }
    }
};

TEST_F(FrameTest, ScaleNoiseToCarriersSetsTheRms) {
    const double levels[] = {3.0, 4.0};
    std::vector<double> oi(n), oq(n);
    ASSERT_EQ(Scale_Noise_To_Carriers(n, in_i.data(), in_q.data(), 2, levels, 20.0, 1.5, oi.data(), oq.data()), 0);
    // The carrier levels add as powers: sqrt(3^2 + 4^2) = 5. 20 dB below that is 0.5, and the
    // factor 1.5 makes it 0.75.
    EXPECT_NEAR(Rms(oi, oq), 1.5 * 5.0 * 0.1, 1e-12);
    EXPECT_EQ(Scale_Noise_To_Carriers(n - 1, in_i.data(), in_q.data(), 2, levels, 20, 1, oi.data(), oq.data()), 1);
    // The levels array holds two entries, so a count of 5 must be refused before the levels are
    // read.
    EXPECT_EQ(Scale_Noise_To_Carriers(n, in_i.data(), in_q.data(), 5, levels, 20, 1, oi.data(), oq.data()), 2);
    EXPECT_EQ(Scale_Noise_To_Carriers(n, in_i.data(), in_q.data(), 2, levels, 81, 1, oi.data(), oq.data()), 3);
    EXPECT_EQ(Scale_Noise_To_Carriers(n, in_i.data(), in_q.data(), 2, levels, 20, 3, oi.data(), oq.data()), 4);
}

}  // namespace
}  // namespace oskel
