/*
 * Checks the CPFSK and CPM modulators against phases worked out by hand or summed step by step.
 * Both run on 2S internal samples per symbol, keep the first of each pair as output, and carry the
 * phase in and out through a pointer. Shape_CPM_Frequency is tested first against a plain filter;
 * its output then serves as the input of the test's own phase sum, which Modulate_CPM has to
 * match.
 */
#include "signal_library/cpm_modulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "signal_library/fir_filtering.h"

namespace oskel {
namespace {

std::vector<double> Random(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

// Zero-stuffing followed by the plain cyclic filter.
std::vector<double> Upsample_And_Filter(const std::vector<double>& x, const std::vector<double>& h, int s) {
    // The output has s samples per input value: x[k] lands on index k s and the s - 1 places after
    // it stay zero.
    const int m = static_cast<int>(x.size()) * s;
    std::vector<double> u(m, 0.0), y(m);
    for (size_t k = 0; k < x.size(); ++k) u[k * s] = x[k];
    Filter_Cyclic_Reference(m, u.data(), static_cast<int>(h.size()), h.data(), y.data());
    return y;
}

TEST(ModulateCpfsk, PhaseTurnsByPiHPerSymbol) {
    const int K = 8, S = 4;
    std::vector<double> x(K, 1.0), i_out(K * S), q_out(K * S);
    double phase = 0.0;
    ASSERT_EQ(Modulate_CPFSK(K, x.data(), &phase, 0, S, 0.5, i_out.data(), q_out.data()), 0);
    // With h = 0.5 and symbols of 1, an internal sample turns the phase by pi/(2S) h = pi/16; 8
    // symbols of 8 samples give 64 pi/16 = 4 pi.
    EXPECT_NEAR(phase, K * std::numbers::pi / 2, 1e-12);
    // Symbol k occupies internal samples 2kS .. 2kS + 2S - 1 after the delay,
    // so output j = kS sits at the end of symbol k-1's turn.
    for (int k = 1; k < K; ++k) {
        // Output k S is internal sample 2kS, which already includes its own turn. For k = 1 that
        // makes 9 turns of pi/16: pi/2 from symbol 0 plus pi/16, which is pi/(4S).
        const double expected = k * std::numbers::pi / 2 + std::numbers::pi / (4 * S);
        EXPECT_NEAR(i_out[k * S], std::cos(expected), 1e-12) << k;
        EXPECT_NEAR(q_out[k * S], std::sin(expected), 1e-12) << k;
    }
}

TEST(ModulateCpfsk, SamplesBeforeTheStartHoldTheStartingPhase) {
    const int K = 6, S = 4;
    std::vector<double> x(K, -1.0), i_out(K * S), q_out(K * S);
    double phase = 0.7;
    ASSERT_EQ(Modulate_CPFSK(K, x.data(), &phase, 10, S, 1.0, i_out.data(), q_out.data()), 0);
    // The start is internal sample 10 and output j reads internal sample 2j, so j = 0 to 4
    // (samples 0 to 8) still hold 0.7 exactly. Output 5 is the first to have turned.
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(i_out[j], std::cos(0.7));
        EXPECT_EQ(q_out[j], std::sin(0.7));
    }
    // 48 internal samples, 38 of them turning by -pi/(2S) each.
    EXPECT_NEAR(phase, 0.7 - 38 * std::numbers::pi / 8, 1e-12);
}

TEST(ModulateCpm, ArgumentChecksInOrder) {
    std::vector<double> x(16, 1.0), pulse(8, 0.125), out_i(4096, -7.0), out_q(4096, -7.0), f(4096);
    double phase = 0;
    struct Case {
        const char* name;
        int32_t got, status;
    };
    // The calls run while this array is built, all on the same buffers and phase. A start of 48 is
    // the first one past the 6 * 2 * 4 internal samples. The K S cases claim 1048576 symbols
    // although x holds 16, so they have to be refused before the symbols are read.
    const Case cases[] = {
        {"cpfsk K", Modulate_CPFSK(5, x.data(), &phase, 0, 4, 0.5, out_i.data(), out_q.data()), 1},
        {"cpfsk S", Modulate_CPFSK(6, x.data(), &phase, 0, 3, 0.5, out_i.data(), out_q.data()), 2},
        {"cpfsk KS", Modulate_CPFSK(1048576, x.data(), &phase, 0, 8, 0.5, out_i.data(), out_q.data()), 3},
        {"cpfsk h", Modulate_CPFSK(6, x.data(), &phase, 0, 4, 2.01, out_i.data(), out_q.data()), 4},
        {"cpfsk h NaN", Modulate_CPFSK(6, x.data(), &phase, 0, 4, NAN, out_i.data(), out_q.data()), 4},
        {"cpfsk start", Modulate_CPFSK(6, x.data(), &phase, 48, 4, 0.5, out_i.data(), out_q.data()), 5},
        {"cpfsk start negative", Modulate_CPFSK(6, x.data(), &phase, -1, 4, 0.5, out_i.data(), out_q.data()), 5},
        {"cpm K", Modulate_CPM(5, x.data(), &phase, 8, pulse.data(), 4, 0.5, out_i.data(), out_q.data()), 1},
        {"cpm S", Modulate_CPM(6, x.data(), &phase, 8, pulse.data(), 129, 0.5, out_i.data(), out_q.data()), 2},
        {"cpm B", Modulate_CPM(6, x.data(), &phase, 3, pulse.data(), 4, 0.5, out_i.data(), out_q.data()), 3},
        {"cpm B long", Modulate_CPM(6, x.data(), &phase, 50, pulse.data(), 4, 0.5, out_i.data(), out_q.data()), 3},
        {"cpm KS", Modulate_CPM(1048576, x.data(), &phase, 8, pulse.data(), 8, 0.5, out_i.data(), out_q.data()), 4},
        {"cpm h", Modulate_CPM(6, x.data(), &phase, 8, pulse.data(), 4, 0.09, out_i.data(), out_q.data()), 5},
        {"shape h", Shape_CPM_Frequency(6, x.data(), 8, pulse.data(), 4, 0.09, f.data()), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.status) << c.name;
    EXPECT_EQ(out_i[0], -7.0);
    EXPECT_EQ(phase, 0.0);
}

TEST(ModulateCpm, FrequencySignalIsTheRectangleConvolvedWithThePulse) {
    const int K = 6, S = 4, P = 2 * S, B = 5;
    const auto x = Random(K, 11);
    const auto pulse = Random(B, 12);
    std::vector<double> f(K * P);
    ASSERT_EQ(Shape_CPM_Frequency(K, x.data(), B, pulse.data(), S, 0.5, f.data()), 0);
    std::vector<double> rectangle(P + 1, 0.5);
    // A box of P samples with a zero behind it: 9 taps convolved with B = 5 give the P + B = 13
    // taps of combined, centred on tap 6.
    rectangle[P] = 0.0;
    std::vector<double> combined(P + B, 0.0);
    for (int i = 0; i <= P; ++i) {
        for (int j = 0; j < B; ++j) combined[i + j] += rectangle[i] * pulse[j];
    }
    const auto expected = Upsample_And_Filter(x, combined, P);
    for (int i = 0; i < K * P; ++i) EXPECT_NEAR(f[i], expected[i], 1e-14);

    // The modulator integrates that signal, delayed by half a symbol.
    std::vector<double> out_i(K * S), out_q(K * S);
    double phase = 0.25;
    ASSERT_EQ(Modulate_CPM(K, x.data(), &phase, B, pulse.data(), S, 0.5, out_i.data(), out_q.data()), 0);
    double running = 0.25;
    std::vector<double> phases(K * P);
    for (int i = 0; i < K * P; ++i) {
        // The delay of S samples wraps, so i = 0 reads f[44] of 48. The phase is stored after its
        // own step is added, which is why output j is compared with phases[2j] and the final phase
        // with the last sum.
        running += std::numbers::pi * 0.5 * f[(i - S + K * P) % (K * P)] / S;
        phases[i] = running;
    }
    for (int j = 0; j < K * S; ++j) {
        EXPECT_NEAR(out_i[j], std::cos(phases[2 * j]), 1e-12);
        EXPECT_NEAR(out_q[j], std::sin(phases[2 * j]), 1e-12);
    }
    EXPECT_NEAR(phase, running, 1e-12);
}

}  // namespace
}  // namespace oskel
