/*
 * Checks the tap designers, the normaliser and the window function against formulas written out
 * separately here. The reference functions take time in symbols, so tap k of L at S samples a
 * symbol is compared at t = (k - (L - 1) / 2) / S. The spectrum test instead hands the taps to
 * Fit_Raised_Cosine and bounds the deviations it reports. Status 0 means success; for the
 * designers 1, 2 and 3 refuse the length, the samples per symbol and the shape parameter.
 */
#include "signal_library/pulse_shaping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/filter_response.h"

namespace oskel {
namespace {

constexpr double kPi = std::numbers::pi;

// Textbook raised cosine at t symbols from the centre, with its limit at
// the singular points.
double Raised_Cosine(double t, double a) {
    if (t == 0.0) return 1.0;
    // At |t| = 1 / (2a) both cos(pi a t) and 1 - 4 a^2 t^2 vanish, and their quotient tends to pi
    // / 4. The 1e-9 margin catches grid points that rounding leaves beside the pole. With a = 0.1
    // the pole is at 5 symbols, which 191 taps at S = 10 reach at k = 45 and 145.
    if (std::fabs(std::fabs(t) - 1.0 / (2 * a)) < 1e-9) return (kPi / 4) * std::sin(kPi * t) / (kPi * t);
    return std::sin(kPi * t) / (kPi * t) * std::cos(kPi * a * t) / (1 - 4 * a * a * t * t);
}

// Reference with t in symbols. Its peak is not 1: a = 0.25 gives 1 - 0.25 + 1 / pi = 1.0683.
double Root_Raised_Cosine(double t, double a) {
    if (t == 0.0) return 1 - a + 4 * a / kPi;
    // The factor 1 - 16 a^2 t^2 is zero here. For a = 0.25 that is at one symbol, met by the
    // 129-tap, S = 4 design below at k = 60 and 68.
    if (std::fabs(std::fabs(t) - 1.0 / (4 * a)) < 1e-9) {
        return a / std::sqrt(2.0) * ((1 + 2 / kPi) * std::sin(kPi / (4 * a)) + (1 - 2 / kPi) * std::cos(kPi / (4 * a)));
    }
    return (std::sin(kPi * t * (1 - a)) + 4 * a * t * std::cos(kPi * t * (1 + a))) /
           (kPi * t * (1 - 16 * a * a * t * t));
}

TEST(DesignRaisedCosine, MatchesTheClosedFormIncludingSingularPoints) {
    struct Case {
        int32_t taps, sps;
        double alpha;
    };
    // The 191-tap and 33-tap cases land on singular points, 64 taps have no centre tap (m = 31.5),
    // and S = -4 must give the pulse of S = 4, hence std::abs in the reference.
    for (const Case& c : {Case{191, 2, 0.1}, Case{191, 10, 0.1}, Case{33, 1, 0.5}, Case{64, 4, 0.25}, Case{41, 4, 0.99},
                          Case{21, -4, 0.35}}) {
        // A tap left unwritten stays NaN and fails both comparisons below.
        std::vector<double> taps(c.taps, NAN);
        ASSERT_EQ(Design_Raised_Cosine(c.taps, c.sps, c.alpha, taps.data()), 0);
        const double m = (c.taps - 1) / 2.0;
        for (int k = 0; k < c.taps; ++k) {
            EXPECT_NEAR(taps[k], Raised_Cosine((k - m) / std::abs(c.sps), c.alpha), 1e-12) << c.taps << " " << k;
            EXPECT_EQ(taps[k], taps[c.taps - 1 - k]);
        }
    }
}

TEST(DesignRaisedCosine, ClippingFilterShape) {
    std::vector<double> taps(191);
    ASSERT_EQ(Design_Raised_Cosine(191, 2, 0.1, taps.data()), 0);
    EXPECT_EQ(taps[95], 1.0);
    EXPECT_EQ(taps[94], taps[96]);
    ASSERT_EQ(Design_Raised_Cosine(191, 10, 0.1, taps.data()), 0);
    EXPECT_NEAR(taps[85], 0.0, 1e-15);
    EXPECT_NEAR(taps[105], 0.0, 1e-15);
    ASSERT_EQ(Design_Raised_Cosine(33, 1, 0.5, taps.data()), 0);
    EXPECT_NEAR(taps[15], 0.0, 1e-15) << "t = -1: 0.25 sin(pi)";
}

// The raised cosine is specified by its spectrum: the transform of the
// taps, divided by S (the designs are not normalised, so their d.c. gain is
// S), must follow the closed form, flat to (1 - a) / (2S), one half (-6 dB)
// at the symbol-rate edge 1 / (2S), cosine-shaped to zero at (1 + a) / (2S).
// The tolerance holds what truncating the pulse to L taps leaves; the
// shorter the pulse in symbols and the smaller the roll-off, the more.
TEST(DesignRaisedCosine, SpectrumFollowsTheClosedForm) {
    struct Case {
        int32_t taps, sps;
        double alpha, tolerance;
    };
    for (const Case& c : {Case{191, 2, 0.1, 1.5e-3}, Case{191, 4, 0.1, 5e-3}, Case{129, 4, 0.35, 1e-3},
                          Case{64, 4, 0.25, 1e-2}, Case{255, 8, 0.5, 5e-4}, Case{101, 4, 0.99, 3e-4}}) {
        std::vector<double> taps(c.taps);
        ASSERT_EQ(Design_Raised_Cosine(c.taps, c.sps, c.alpha, taps.data()), 0);
        const auto fit = oskel_test::Fit_Raised_Cosine(taps.data(), c.taps, c.sps, c.sps, c.alpha);
        const std::string name = std::to_string(c.taps) + " taps, S " + std::to_string(c.sps);
        EXPECT_LE(fit.passband, c.tolerance) << name;
        EXPECT_LE(fit.transition, c.tolerance) << name;
        EXPECT_LE(fit.stopband, c.tolerance) << name;
        EXPECT_NEAR(fit.edge, 0.5, c.tolerance) << name;
    }
    // The fit tells roll-offs a tenth apart: 0.11 is far outside the
    // tolerance of the 0.1 mask.
    std::vector<double> taps(191);
    ASSERT_EQ(Design_Raised_Cosine(191, 2, 0.11, taps.data()), 0);
    // The edge value is one half for any roll-off and cannot tell them apart, so the transition
    // band is judged: it must be off by more than 0.015.
    EXPECT_GT(oskel_test::Fit_Raised_Cosine(taps.data(), 191, 2, 2, 0.1).transition, 10 * 1.5e-3);
}

TEST(DesignRootRaisedCosine, MatchesTheClosedFormAndItsSquareIsNyquist) {
    const int32_t L = 129, S = 4;
    const double a = 0.25;
    std::vector<double> taps(L);
    ASSERT_EQ(Design_Root_Raised_Cosine(L, S, a, taps.data()), 0);
    for (int k = 0; k < L; ++k) EXPECT_NEAR(taps[k], Root_Raised_Cosine((k - 64.0) / S, a), 1e-12) << k;
    // Two root raised cosines in cascade have zero crossings at whole symbols.
    std::vector<double> both(2 * L - 1, 0.0);
    // Full convolution of the taps with themselves; as they are symmetric, the peak falls at index
    // L - 1 = 128.
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < L; ++j) both[i + j] += taps[i] * taps[j];
    }
    const double peak = both[L - 1];
    for (int symbols = 1; symbols <= 10; ++symbols) {
        EXPECT_NEAR(both[L - 1 + symbols * S] / peak, 0.0, 2e-3) << symbols;
    }
}

TEST(DesignGaussian, UnitAreaPulseOfSampleGainS) {
    const int32_t L = 65, S = 8;
    std::vector<double> taps(L);
    ASSERT_EQ(Design_Gaussian(L, S, 0.5, taps.data()), 0);
    double sum = 0.0;
    for (double t : taps) sum += t;
    EXPECT_NEAR(sum, S, 1e-9);
    // Standard deviation in symbols for BT = 0.5, about 0.265. Tap 40 is 8 samples, one symbol,
    // from the centre at 32, so the 64s below cancel to exp(-1 / (2 sigma^2)).
    const double sigma = std::sqrt(std::log(2.0)) / (2 * kPi * 0.5);
    EXPECT_NEAR(taps[32], 1.0 / (std::sqrt(2 * kPi) * sigma), 1e-15);
    EXPECT_NEAR(taps[40], std::exp(-64.0 / (2 * sigma * sigma * 64)) / (std::sqrt(2 * kPi) * sigma), 1e-15);
}

TEST(PulseShaping, ArgumentChecksInOrder) {
    std::vector<double> taps(6000, -7.0);
    struct Case {
        const char* name;
        int32_t status;
        int32_t got;
    };
    // The calls run while this array is initialised, all on the same buffer. "rrc L first" has
    // three wrong arguments and must report the length. NaN needs its own rows because it compares
    // false with both limits, so a plain out-of-range test would let it pass.
    const Case cases[] = {
        {"rc L 3", 1, Design_Raised_Cosine(3, 2, 0.1, taps.data())},
        {"rc L 2562", 1, Design_Raised_Cosine(2562, 2, 0.1, taps.data())},
        {"rc S 0", 2, Design_Raised_Cosine(191, 0, 0.1, taps.data())},
        {"rc alpha low", 3, Design_Raised_Cosine(191, 2, 0.0099, taps.data())},
        {"rc alpha high", 3, Design_Raised_Cosine(191, 2, 0.991, taps.data())},
        {"rc alpha NaN", 3, Design_Raised_Cosine(191, 2, NAN, taps.data())},
        {"rrc S 2", 2, Design_Root_Raised_Cosine(191, 2, 0.1, taps.data())},
        {"rrc S 129", 2, Design_Root_Raised_Cosine(191, 129, 0.1, taps.data())},
        {"rrc L first", 1, Design_Root_Raised_Cosine(2, 2, 5.0, taps.data())},
        {"gauss L", 1, Design_Gaussian(5122, 8, 0.5, taps.data())},
        {"gauss S", 2, Design_Gaussian(64, 257, 0.5, taps.data())},
        {"gauss BT", 3, Design_Gaussian(64, 8, 10.01, taps.data())},
        {"gauss BT NaN", 3, Design_Gaussian(64, 8, NAN, taps.data())},
        {"normalise L", 1, Normalise_Taps(3, taps.data(), taps.data())},
        {"window L 3", 1, Apply_Window(3, 0, taps.data(), taps.data())},
        {"window type", 2, Apply_Window(8, 3, taps.data(), taps.data())},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.status) << c.name;
    // Must come before the two loops below, whose accepted calls overwrite this tap.
    EXPECT_EQ(taps[0], -7.0) << "rejected calls write nothing";
    for (double ok : {0.01, 0.99}) EXPECT_EQ(Design_Raised_Cosine(4, 2, ok, taps.data()), 0);
    for (double ok : {0.1, 10.0}) EXPECT_EQ(Design_Gaussian(4, 4, ok, taps.data()), 0);
}

TEST(DesignRaisedCosine, EvenLengthsFillEveryTap) {
    std::vector<double> taps(64, NAN);
    ASSERT_EQ(Design_Raised_Cosine(64, 3, 0.3, taps.data()), 0);
    for (double t : taps) EXPECT_TRUE(std::isfinite(t));
}

TEST(NormaliseTaps, UnitSumInPlaceAndZeroSumRefused) {
    // The sum is 10. With input and output in one array, it has to be complete before the first
    // tap is overwritten.
    std::vector<double> taps = {1, 2, 3, 4};
    ASSERT_EQ(Normalise_Taps(4, taps.data(), taps.data()), 0);
    EXPECT_DOUBLE_EQ(taps[0], 0.1);
    EXPECT_DOUBLE_EQ(taps[3], 0.4);
    std::vector<double> zero = {1, -1, 2, -2};
    std::vector<double> out(4, 5.0);
    EXPECT_EQ(Normalise_Taps(4, zero.data(), out.data()), 2);
    EXPECT_EQ(out[0], 5.0);
}

TEST(ApplyWindow, ClassicWindowsWithTheCentreKept) {
    const int32_t L = 9;
    for (int32_t type : {WINDOW_HAMMING, WINDOW_HANN, WINDOW_BLACKMAN}) {
        std::vector<double> ones(L, 1.0);
        ASSERT_EQ(Apply_Window(L, type, ones.data(), ones.data()), 0);
        for (int k = 0; k < L; ++k) {
            const double x = 2 * kPi * k / (L - 1);
            const double expected = type == WINDOW_HAMMING ? 0.54 - 0.46 * std::cos(x)
                                    : type == WINDOW_HANN  ? 0.5 - 0.5 * std::cos(x)
                                                           : 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
            EXPECT_NEAR(ones[k], expected, 1e-15) << type << " " << k;
        }
        // The centre is x = pi, where the three formulas add up to 1, as in 0.42 + 0.5 + 0.08;
        // here it must be exactly 1, without rounding error.
        EXPECT_EQ(ones[4], 1.0);
    }
}

}  // namespace
}  // namespace oskel
