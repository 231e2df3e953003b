/*
 * Checks the band shift routines, which turn each sample (I, Q) in place by an angle that grows
 * with its index. The plain shift is compared with a complex product and with its own inverse, and
 * the IF conversion with the real part of that product. The last test pairs the shift that keeps
 * its cosines and sines with the one that turns back from them, and demands the same bits as two
 * plain shifts. Turning back takes no frequency, so the kept arrays must be filled first.
 */
#include "brevast/band_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace oskel {
namespace {

TEST(ShiftFrequency, MultipliesByTheComplexExponential) {
    const int n = 500;
    std::vector<double> i_values(n), q_values(n);
    for (int k = 0; k < n; ++k) {
        i_values[k] = std::cos(0.01 * k);
        q_values[k] = std::sin(0.03 * k) - 0.2;
    }
    auto i_shifted = i_values, q_shifted = q_values;
    // The angle per sample is 1.3e6 / 10e6 = 0.13 of a turn, the factor in the expected product
    // below.
    ASSERT_EQ(Shift_Frequency(n, i_shifted.data(), q_shifted.data(), 1.3e6, 10e6), 0);
    for (int k = 0; k < n; ++k) {
        const std::complex<double> expected =
            std::complex<double>(i_values[k], q_values[k]) * std::polar(1.0, 2 * std::numbers::pi * 0.13 * k);
        EXPECT_NEAR(i_shifted[k], expected.real(), 1e-12);
        EXPECT_NEAR(q_shifted[k], expected.imag(), 1e-12);
    }
    // The opposite shift runs on the already shifted arrays, so it must bring the input back up to
    // rounding.
    ASSERT_EQ(Shift_Frequency(n, i_shifted.data(), q_shifted.data(), -1.3e6, 10e6), 0);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(i_shifted[k], i_values[k], 1e-12);
        EXPECT_NEAR(q_shifted[k], q_values[k], 1e-12);
    }
    auto i_same = i_values, q_same = q_values;
    // A shift of zero must leave the values exactly equal, with no allowance for rounding.
    ASSERT_EQ(Shift_Frequency(n, i_same.data(), q_same.data(), 0.0, 10e6), 0);
    EXPECT_EQ(i_same, i_values);
    EXPECT_EQ(q_same, q_values);
}

TEST(ShiftFrequency, QuarterRateTurnsByNinetyDegrees) {
    double i_values[3] = {1, 1, 1}, q_values[3] = {0, 0, 0};
    // 2.5 / 10 is a quarter turn per sample, so (1, 0) goes to (0, 1) and then to (-1, 0); the
    // tolerance is there because pi / 2 has no exact double.
    Shift_Frequency(3, i_values, q_values, 2.5, 10.0);
    EXPECT_NEAR(i_values[1], 0.0, 1e-15);
    EXPECT_NEAR(q_values[1], 1.0, 1e-15);
    EXPECT_NEAR(i_values[2], -1.0, 1e-15);
    EXPECT_NEAR(q_values[2], 0.0, 1e-15);
}

TEST(ConvertToIf, KeepsTheRealPartAndClearsQ) {
    const int n = 64;
    std::vector<double> i_values(n), q_values(n);
    for (int k = 0; k < n; ++k) {
        i_values[k] = 0.5 + 0.01 * k;
        q_values[k] = -0.25;
    }
    auto i_if = i_values, q_if = q_values;
    ASSERT_EQ(Convert_To_IF(n, i_if.data(), q_if.data(), 3e6, 20e6), 0);
    for (int k = 0; k < n; ++k) {
        const double theta = 2 * std::numbers::pi * 3e6 / 20e6 * k;
        EXPECT_NEAR(i_if[k], i_values[k] * std::cos(theta) - q_values[k] * std::sin(theta), 1e-14);
        EXPECT_EQ(q_if[k], 0.0);
    }
    auto i_zero = i_values, q_zero = q_values;
    Convert_To_IF(n, i_zero.data(), q_zero.data(), 0.0, 20e6);
    EXPECT_EQ(i_zero, i_values);
}

TEST(ShiftFrequency, KeptAnglesGiveTheSameBytesBothWays) {
    // The job's pair: the shift in by -c keeping its cosines and sines,
    // then the shift back of other samples from them, against the plain
    // shifts by -c and +c, bit for bit, over millions of angles.
    struct Case {
        int n;
        double centre, fs;
    };
    // The turns per sample are 1 / 153.6, 0.390625, -0.37, one half and zero.
    const Case cases[] = {{2000000, 1e6, 153.6e6},
                          {300000, 12e6, 30.72e6},
                          {300000, -0.37, 1.0},
                          {100000, 76.8e6, 153.6e6},
                          {1000, 0.0, 10e6}};
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (const Case& c : cases) {
        std::vector<double> i_in(c.n), q_in(c.n), i_out(c.n), q_out(c.n), u(c.n), v(c.n);
        for (int k = 0; k < c.n; ++k) i_in[k] = g(rng), q_in[k] = g(rng), i_out[k] = g(rng), q_out[k] = g(rng);
        auto i_plain = i_in, q_plain = q_in, i_back = i_out, q_back = q_out;
        ASSERT_EQ(Shift_Frequency(c.n, i_plain.data(), q_plain.data(), -c.centre, c.fs), 0);
        ASSERT_EQ(Shift_Frequency(c.n, i_back.data(), q_back.data(), c.centre, c.fs), 0);
        ASSERT_EQ(Shift_Frequency_Keeping(c.n, i_in.data(), q_in.data(), -c.centre, c.fs, u.data(), v.data()), 0);
        ASSERT_EQ(Shift_Frequency_Back(c.n, i_out.data(), q_out.data(), u.data(), v.data()), 0);
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would count as
        // different.
        const size_t bytes = static_cast<size_t>(c.n) * sizeof(double);
        EXPECT_EQ(std::memcmp(i_in.data(), i_plain.data(), bytes), 0) << c.centre;
        EXPECT_EQ(std::memcmp(q_in.data(), q_plain.data(), bytes), 0) << c.centre;
        EXPECT_EQ(std::memcmp(i_out.data(), i_back.data(), bytes), 0) << c.centre;
        EXPECT_EQ(std::memcmp(q_out.data(), q_back.data(), bytes), 0) << c.centre;
    }
}

}  // namespace
}  // namespace oskel
