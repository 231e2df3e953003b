/*
 * Checks Accumulate_Shifted_Carrier, which delays a complex block circularly, scales it by a gain
 * in dB, turns it by a carrier of freq / fs and adds it to two accumulators. The phase goes in and
 * out through a pointer in radians, so a caller can carry it from one block to the next. Status 1,
 * 2 and 3 refuse the count, the delay and the sample rate.
 */
#include "signal_library/shifted_carrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace oskel {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Samples a sine at 0.37 radians a step; the 0.1 offset keeps the first value from being zero.
std::vector<double> Ramp(int n, double scale) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = scale * std::sin(0.37 * i + 0.1);
    return v;
}

TEST(AccumulateShiftedCarrier, MatchesTheDirectFormula) {
    const int n = 64;
    const auto in_i = Ramp(n, 1.0);
    const auto in_q = Ramp(n, -0.5);
    // Non-zero starting values show that the call adds and does not overwrite.
    std::vector<double> acc_i(n, 0.25), acc_q(n, -0.125);
    double phase = 0.3;
    const double freq = 1.25e6, fs = 10e6, gain_db = -6.0;
    const int delay = 5;
    ASSERT_EQ(Accumulate_Shifted_Carrier(n, in_i.data(), in_q.data(), acc_i.data(), acc_q.data(), freq, delay, gain_db,
                                         fs, &phase),
              0);
    const double amplitude = std::pow(10.0, gain_db / 20.0);
    for (int i = 0; i < n; ++i) {
        // The delay wraps within the block: output 0 takes input 59. Adding n keeps the left side
        // of % from going negative. The carrier angle below uses i, so it is not delayed.
        const int m = (i - delay + n) % n;
        const double theta = kTwoPi * freq / fs * i + 0.3;
        EXPECT_NEAR(acc_i[i], 0.25 + amplitude * (in_i[m] * std::cos(theta) - in_q[m] * std::sin(theta)), 1e-14);
        EXPECT_NEAR(acc_q[i], -0.125 + amplitude * (in_q[m] * std::cos(theta) + in_i[m] * std::sin(theta)), 1e-14);
    }
    // Here 0.125 turns a sample over 64 samples make 8 whole turns, so the phase comes back to
    // 0.3.
    const double end = kTwoPi * freq / fs * n + 0.3;
    EXPECT_NEAR(phase, std::fmod(end, kTwoPi), 1e-12);
    EXPECT_GE(phase, 0.0);
    EXPECT_LT(phase, kTwoPi);
}

TEST(AccumulateShiftedCarrier, TwoBlocksContinueLikeOne) {
    const int n = 2000;
    const auto in_i = Ramp(n, 1.0);
    const auto in_q = Ramp(n, 0.7);
    std::vector<double> one_i(n, 0.0), one_q(n, 0.0), two_i(n, 0.0), two_q(n, 0.0);
    double phase_one = -1.0, phase_two = -1.0;
    Accumulate_Shifted_Carrier(n, in_i.data(), in_q.data(), one_i.data(), one_q.data(), 3.3e3, 0, 1.0, 48e3,
                               &phase_one);
    // The delay must be 0 for this comparison, as a circular delay would wrap inside each half and
    // not across the whole.
    for (int half = 0; half < 2; ++half) {
        const int off = half * 1000;
        Accumulate_Shifted_Carrier(1000, in_i.data() + off, in_q.data() + off, two_i.data() + off, two_q.data() + off,
                                   3.3e3, 0, 1.0, 48e3, &phase_two);
    }
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(one_i[i], two_i[i], 1e-9) << i;
        EXPECT_NEAR(one_q[i], two_q[i], 1e-9) << i;
    }
    // The remainder treats phases just above 0 and just below one turn as close.
    EXPECT_NEAR(std::remainder(phase_one - phase_two, kTwoPi), 0.0, 1e-9);
}

TEST(AccumulateShiftedCarrier, ZeroShiftAddsTheInputAndReducesThePhase) {
    const int n = 16;
    const auto in_i = Ramp(n, 1.0);
    const auto in_q = Ramp(n, 2.0);
    std::vector<double> acc_i(n, 0.0), acc_q(n, 0.0);
    double phase = 3 * kTwoPi;  // whole turns: the carrier is 1
    ASSERT_EQ(
        Accumulate_Shifted_Carrier(n, in_i.data(), in_q.data(), acc_i.data(), acc_q.data(), 0.0, n, 0.0, 1.0, &phase),
        0);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(acc_i[i], in_i[i], 1e-12);
        EXPECT_NEAR(acc_q[i], in_q[i], 1e-12);
    }
    EXPECT_NEAR(phase, 0.0, 1e-12);
}

TEST(AccumulateShiftedCarrier, RejectsUnsupportedArgumentsWithoutWriting) {
    struct Case {
        int count, delay;
        double fs;
        int status;
    };
    const Case cases[] = {{0, 0, 1.0, 1}, {-3, 0, 1.0, 1}, {8, -1, 1.0, 2}, {8, 9, 1.0, 2},
                          {8, 0, 0.0, 3}, {8, 0, -5.0, 3}, {8, 0, NAN, 3}};
    for (const Case& c : cases) {
        double in[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        double acc[8] = {};
        double phase = 0.5;
        EXPECT_EQ(Accumulate_Shifted_Carrier(c.count, in, in, acc, acc, 1.0, c.delay, 0.0, c.fs, &phase), c.status);
        EXPECT_EQ(acc[0], 0.0);
        EXPECT_EQ(phase, 0.5);
    }
}

}  // namespace
}  // namespace oskel
