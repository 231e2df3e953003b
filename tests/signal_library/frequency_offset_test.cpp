/*
 * Compares the frequency shift with the input multiplied by a unit phasor from std::polar. The
 * phase at sample k is sign * 2 pi * offset / rate * k, applied with a minus sign, and the FM
 * variant adds a sine term to it. Further cases cover quarter-turn steps, a zero offset and output
 * written over the input. The last test walks through the status codes and uses a sentinel value
 * to see that refused calls leave the output alone.
 */
#include "signal_library/frequency_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace oskel {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Signal {
    std::vector<double> i, q;
    explicit Signal(int n) : i(n), q(n) {
        for (int k = 0; k < n; ++k) {
            i[k] = std::cos(0.05 * k) + 0.2;
            q[k] = std::sin(0.11 * k) - 0.1;
        }
    }
};

TEST(OffsetFrequency, MatchesTheComplexExponential) {
    const int n = 5000;
    const Signal in(n);
    for (int32_t sign : {1, -1}) {
        std::vector<double> oi(n), oq(n);
        ASSERT_EQ(Offset_Frequency(n, in.i.data(), in.q.data(), 1.234e6, 30.72e6, sign, oi.data(), oq.data()), 0);
        for (int k = 0; k < n; ++k) {
            const auto expected =
                std::complex<double>(in.i[k], in.q[k]) * std::polar(1.0, -sign * kTwoPi * 1.234e6 / 30.72e6 * k);
            EXPECT_NEAR(oi[k], expected.real(), 1e-11) << k;
            EXPECT_NEAR(oq[k], expected.imag(), 1e-11) << k;
        }
    }
}

TEST(OffsetFrequency, QuarterRateAndInPlace) {
    const int n = 24;
    Signal s(n);
    // Saved beforehand, because the in-place call overwrites its own input.
    const double i1 = s.i[1], q1 = s.q[1], i2 = s.i[2], q2 = s.q[2];
    // 2.5 MHz at 10 MHz is a quarter turn per sample. With sign 1, sample 1 is multiplied by -j,
    // so (i, q) becomes (q, -i), and sample 2 is multiplied by -1.
    ASSERT_EQ(Offset_Frequency(n, s.i.data(), s.q.data(), 2.5e6, 10e6, 1, s.i.data(), s.q.data()), 0);
    EXPECT_NEAR(s.i[1], q1, 1e-15);
    EXPECT_NEAR(s.q[1], -i1, 1e-15);
    EXPECT_NEAR(s.i[2], -i2, 1e-15);
    EXPECT_NEAR(s.q[2], -q2, 1e-15);
    Signal t(n);
    ASSERT_EQ(Offset_Frequency(n, t.i.data(), t.q.data(), 2.5e6, 10e6, -1, t.i.data(), t.q.data()), 0);
    EXPECT_NEAR(t.i[1], -q1, 1e-15);
    EXPECT_NEAR(t.q[1], i1, 1e-15);
    Signal u(n);
    const Signal original(n);
    // A zero offset must hand the samples back bit for bit, hence the exact comparison.
    ASSERT_EQ(Offset_Frequency(n, u.i.data(), u.q.data(), 0.0, 10e6, 1, u.i.data(), u.q.data()), 0);
    EXPECT_EQ(u.i, original.i);
    EXPECT_EQ(u.q, original.q);
}

TEST(OffsetFrequencyWithFm, PhaseSwingsAroundTheOffset) {
    const int n = 3000;
    const Signal in(n);
    std::vector<double> oi(n), oq(n), plain_i(n), plain_q(n);
    ASSERT_EQ(Offset_Frequency_With_FM(n, in.i.data(), in.q.data(), 1e5, 1e6, 1, 2e4, 1e3, oi.data(), oq.data()), 0);
    for (int k = 0; k < n; k += 37) {
        // The swing is 2e4 / 1e3 = 20 radians either way, and one modulation cycle lasts 1e6 / 1e3
        // = 1000 samples, so the run covers three cycles.
        const double phi = kTwoPi * 1e5 / 1e6 * k + (2e4 / 1e3) * std::sin(kTwoPi * 1e3 / 1e6 * k);
        const auto expected = std::complex<double>(in.i[k], in.q[k]) * std::polar(1.0, -phi);
        EXPECT_NEAR(oi[k], expected.real(), 1e-9) << k;
        EXPECT_NEAR(oq[k], expected.imag(), 1e-9) << k;
    }
    ASSERT_EQ(Offset_Frequency_With_FM(n, in.i.data(), in.q.data(), 1e5, 1e6, 1, 0.0, 1e3, oi.data(), oq.data()), 0);
    ASSERT_EQ(Offset_Frequency(n, in.i.data(), in.q.data(), 1e5, 1e6, 1, plain_i.data(), plain_q.data()), 0);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(oi[k], plain_i[k], 1e-10);
}

TEST(OffsetFrequency, ChecksInOrderAndNothingWritten) {
    const Signal in(30);
    std::vector<double> oi(30, 7.0), oq(30, 7.0);
    struct Case {
        int32_t count;
        double fs;
        int32_t sign;
        double mod_freq;
        int32_t status;
    };
    for (const Case& c : {Case{23, 1e6, 1, 1, 1}, Case{4194305, 1e6, 1, 1, 1}, Case{30, 0.0, 1, 1, 2},
                          Case{30, 200000000.5, 1, 1, 2}, Case{30, NAN, 1, 1, 2}, Case{30, 1e6, 0, 1, 3},
                          Case{30, 1e6, 2, 1, 3}, Case{30, 1e6, 1, 0.0, 4}, Case{30, 1e6, 1, NAN, 4}}) {
        EXPECT_EQ(Offset_Frequency_With_FM(c.count, in.i.data(), in.q.data(), 1, c.fs, c.sign, 1, c.mod_freq, oi.data(),
                                           oq.data()),
                  c.status);
        // The plain shift takes no modulation frequency, so the status 4 rows do not apply to it.
        if (c.status < 4) {
            EXPECT_EQ(Offset_Frequency(c.count, in.i.data(), in.q.data(), 1, c.fs, c.sign, oi.data(), oq.data()),
                      c.status);
        }
    }
    // Has to come before the next call, which is accepted and writes to oi.
    EXPECT_EQ(oi[0], 7.0);
    EXPECT_EQ(Offset_Frequency(24, in.i.data(), in.q.data(), 1, 200000000.0, 1, oi.data(), oq.data()), 0);
}

}  // namespace
}  // namespace oskel
