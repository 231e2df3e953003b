/*
 * Tests the FFT routines, the sine and bit-reversal tables they cache, and the convolutions.
 * Results are held against a direct DFT, direct sums, known transforms, or one routine against
 * another. The general entry Fft_Transform has to give the bits of the radix-2 routine for powers
 * of two and those of the chirp routine for other sizes. The table cache is shared by the routines
 * and outlives a call, so tests that look at its size or addresses first bring it to a known state
 * by a release or a transform.
 */
#include "signal_library/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/fft_reference.h"

namespace oskel {
namespace {

using oskel_test::Direct_Dft;
using oskel_test::Random_Signal;
using oskel_test::Relative_Rms;
using oskel_test::Signal;

// Transforms x in place with the given routine.
Signal Transform(int32_t (*routine)(int32_t, double*, double*, int32_t), const Signal& x, int32_t direction,
                 int32_t* status = nullptr) {
    // The routine overwrites these copies, so x keeps its values and the caller can transform it
    // again with another routine or direction.
    std::vector<double> re(x.size()), im(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        re[k] = x[k].real();
        im[k] = x[k].imag();
    }
    const int32_t s = routine(static_cast<int32_t>(x.size()), re.data(), im.data(), direction);
    // A caller that passes no pointer does not see the status; a refused call then shows up as a
    // result that fails the accuracy check.
    if (status != nullptr) *status = s;
    Signal y(x.size());
    for (size_t k = 0; k < x.size(); ++k) y[k] = {re[k], im[k]};
    return y;
}

TEST(FftTransform, MatchesTheDirectDftForPowersOfTwoAndOtherSizes) {
    for (int n : {4, 8, 16, 64, 256, 1024, 6, 7, 12, 31, 97, 100, 127, 1000}) {
        const Signal x = Random_Signal(n, n);
        for (int32_t direction : {FFT_FORWARD, FFT_INVERSE}) {
            // Starts at a value that is not 0, so the status check passes only if the routine's
            // result was stored.
            int32_t status = -9;
            const Signal y = Transform(Fft_Transform, x, direction, &status);
            ASSERT_EQ(status, 0) << n;
            EXPECT_LT(Relative_Rms(y, Direct_Dft(x, direction == FFT_FORWARD)), 1e-14) << n << " dir " << direction;
        }
    }
}

TEST(FftTransform, RoundTripOverEverySizeUpTo1100) {
    double worst = 0;
    for (int n = 4; n <= 1100; ++n) {
        const Signal x = Random_Signal(n, 1000 + n);
        // The inverse includes the factor 1/n, so the round trip returns x itself and needs no
        // rescaling before the comparison.
        const Signal back = Transform(Fft_Transform, Transform(Fft_Transform, x, FFT_FORWARD), FFT_INVERSE);
        worst = std::max(worst, Relative_Rms(back, x));
    }
    // The sine table comes from a recurrence whose error grows slowly with
    // n; the chirp sizes go through three transforms of twice the size.
    EXPECT_LT(worst, 3e-14);
}

TEST(FftTransform, ChirpAgreesWithRadix2ForEveryPowerOfTwo) {
    for (int n = 4; n <= (1 << 16); n *= 2) {
        const Signal x = Random_Signal(n, 7 * n);
        const Signal a = Transform(Fft_Transform_Radix2, x, FFT_FORWARD);
        // The chirp method also accepts powers of two, which lets the radix-2 result serve as its
        // reference at sizes where a direct DFT would be slow.
        const Signal b = Transform(Fft_Transform_Chirp, x, FFT_FORWARD);
        EXPECT_LT(Relative_Rms(b, a), 1e-13) << n;
    }
}

TEST(FftTransform, LargeChirpKeepsItsAccuracy) {
    // Too large for a direct DFT: a pure tone must land in a single bin.
    const int n = 1536000;
    // The tone makes exactly 12345 turns in n samples, so it falls on a bin centre: that bin has
    // magnitude n and the others would be zero without rounding.
    const int bin = 12345;
    Signal x(n);
    for (int m = 0; m < n; ++m) {
        // The product m * bin reaches about 1.9e10, beyond 32 bits, hence the long long. Reducing
        // it modulo n in integers keeps the angle within one turn, so no accuracy is lost in the
        // sine of a large argument.
        x[m] = std::polar(1.0, 2 * std::numbers::pi * ((static_cast<long long>(m) * bin) % n) / n);
    }
    const Signal y = Transform(Fft_Transform, x, FFT_FORWARD);
    double leak = 0;
    for (int k = 0; k < n; ++k) {
        if (k != bin) leak = std::max(leak, std::abs(y[k]));
    }
    EXPECT_NEAR(std::abs(y[bin]), n, 1e-6 * n);
    // The bound is absolute: 1e-7 n is about 0.15, next to a peak of 1536000.
    EXPECT_LT(leak, 1e-7 * n);
}

TEST(FftTransform, LinearityAndShiftAtLargeSize) {
    const int n = 1 << 18;
    const Signal a = Random_Signal(n, 1), b = Random_Signal(n, 2);
    Signal sum(n), shifted(n);
    for (int k = 0; k < n; ++k) {
        sum[k] = 2.0 * a[k] - b[k];
        shifted[k] = a[(k + 5) % n];
    }
    const Signal fa = Transform(Fft_Transform, a, FFT_FORWARD);
    const Signal fb = Transform(Fft_Transform, b, FFT_FORWARD);
    const Signal fsum = Transform(Fft_Transform, sum, FFT_FORWARD);
    const Signal fshift = Transform(Fft_Transform, shifted, FFT_FORWARD);
    Signal expected_sum(n), expected_shift(n);
    for (int k = 0; k < n; ++k) {
        expected_sum[k] = 2.0 * fa[k] - fb[k];
        // An advance by 5 samples multiplies bin k by exp(+2 pi i 5k/n). The sign is positive
        // because the forward transform has the negative exponent.
        expected_shift[k] = fa[k] * std::polar(1.0, 2 * std::numbers::pi * ((5LL * k) % n) / n);
    }
    EXPECT_LT(Relative_Rms(fsum, expected_sum), 1e-14);
    EXPECT_LT(Relative_Rms(fshift, expected_shift), 1e-13);
}

TEST(FftTransform, ImpulseAndStatuses) {
    Signal impulse(8, 0.0);
    impulse[0] = 1.0;
    // An impulse at index 0 has the spectrum 1 in all bins. The inverse gives 1/8 = 0.125, which a
    // double holds exactly, so the comparison can be exact.
    for (const auto& v : Transform(Fft_Transform, impulse, FFT_FORWARD)) EXPECT_EQ(v, std::complex<double>(1.0, 0.0));
    for (const auto& v : Transform(Fft_Transform, impulse, FFT_INVERSE)) EXPECT_EQ(v, std::complex<double>(0.125, 0.0));

    // The arrays hold 16 reals while some sizes below run into millions: a refused size has to
    // return before the arrays are touched.
    double re[16] = {}, im[16] = {};
    EXPECT_EQ(Fft_Transform(3, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(2097153, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(4194304, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(6, re, im, 2), 2);
    EXPECT_EQ(Fft_Transform_Radix2(12, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Radix2(8, re, im, 2), 2);
    // Size and direction are both wrong here; the size is reported, since it is checked first.
    EXPECT_EQ(Fft_Transform_Radix2(2, re, im, 2), 1);
    EXPECT_EQ(Fft_Transform_Radix2(8388608, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Chirp(2097153, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Chirp(6, re, im, -1), 2);
}

TEST(FftTransform, Radix2AcceptsTheLargestSize) {
    const int n = 4194304;
    std::vector<double> re(n, 0.0), im(n, 0.0);
    // An impulse at index 1 transforms to exp(-2 pi i k/n), so bin n/4 is -i: real part 0,
    // imaginary part -1. The sign also fixes the direction of the forward transform.
    re[1] = 1.0;
    ASSERT_EQ(Fft_Transform_Radix2(n, re.data(), im.data(), FFT_FORWARD), 0);
    EXPECT_NEAR(re[n / 4], 0.0, 1e-12);
    EXPECT_NEAR(im[n / 4], -1.0, 1e-12);
    // Gives back the tables built for 4194304 points, which would otherwise stay in the cache.
    Fft_Release_Tables();
}

TEST(FftTables, BuildersAndTheCache) {
    // The table holds n + n/4 = 10 entries: one full period of the sine and a quarter more, so
    // that the cosine can be read as sine[k + n/4].
    double sine[10];
    Fft_Build_Sine_Table(8, sine);
    const double r = std::sqrt(0.5);
    const double expected[10] = {0, r, 1, r, -0.0, -r, -1, -r, 0, r};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(sine[k], expected[k]) << k;
    // EXPECT_DOUBLE_EQ takes 0.0 and -0.0 as equal, so the sign of the zero at half a period needs
    // its own check.
    EXPECT_TRUE(std::signbit(sine[4]));
    int32_t reversal[8];
    Fft_Build_Bit_Reversal(8, reversal);
    // Three-bit indices read backwards: 1 = 001 becomes 100 = 4, and 3 = 011 becomes 110 = 6.
    const int32_t expected_reversal[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(reversal[k], expected_reversal[k]);

    std::vector<double> big(4096 + 1024);
    Fft_Build_Sine_Table(4096, big.data());
    for (int k = 0; k < 4096 + 1024; ++k) EXPECT_NEAR(big[k], std::sin(2 * std::numbers::pi * k / 4096), 1e-14);

    double re[6] = {1, 2, 3, 4, 5, 6}, im[6] = {};
    ASSERT_EQ(Fft_Transform_Chirp(6, re, im, FFT_FORWARD), 0);
    // Six points through the chirp method need a power of two of at least 2 * 6 = 12, so the
    // cached tables are those for 16.
    EXPECT_EQ(Fft_Table_Size(), 16);
    EXPECT_NE(Fft_Sine_Table(), nullptr);
    EXPECT_EQ(Fft_Release_Tables(), 0);
    EXPECT_EQ(Fft_Table_Size(), 0);
    EXPECT_EQ(Fft_Sine_Table(), nullptr);
    EXPECT_EQ(Fft_Reversal_Table(), nullptr);
    EXPECT_EQ(Fft_Release_Tables(), 0) << "harmless on an empty cache";
}

TEST(FftTables, PrintsTheTableAddresses) {
    // With the cache emptied, both addresses are null and the printed line can be predicted.
    Fft_Release_Tables();
    testing::internal::CaptureStdout();
    Fft_Print_Tables();
    const std::string empty = testing::internal::GetCapturedStdout();
    char expected[128];
    // How %p prints a null pointer depends on the C library, so the expected text is formatted
    // here instead of being written out.
    std::snprintf(expected, sizeof expected, "sinmap = 0x%p\t revmap = 0x%p\n", static_cast<void*>(nullptr),
                  static_cast<void*>(nullptr));
    EXPECT_EQ(empty, expected);
}

TEST(FftConvolution, CyclicLeavesBHoldingItsTransform) {
    const int n = 16;
    const Signal a = Random_Signal(n, 3), b = Random_Signal(n, 4);
    std::vector<double> ar(n), ai(n), br(n), bi(n);
    for (int k = 0; k < n; ++k) {
        ar[k] = a[k].real();
        ai[k] = a[k].imag();
        br[k] = b[k].real();
        bi[k] = b[k].imag();
    }
    ASSERT_EQ(Fft_Cyclic_Convolve(n, ar.data(), ai.data(), br.data(), bi.data()), 0);
    // Taken from b, not from br and bi, because the convolution has replaced those two arrays by
    // their transform.
    const Signal fb = Direct_Dft(b, true);
    for (int k = 0; k < n; ++k) {
        std::complex<double> expected = 0;
        // The index k - i can be as low as 1 - n; adding n before the remainder keeps it within 0
        // to n - 1.
        for (int i = 0; i < n; ++i) expected += a[i] * b[(k - i + n) % n];
        EXPECT_NEAR(std::abs(std::complex<double>(ar[k], ai[k]) - expected), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(std::complex<double>(br[k], bi[k]) - fb[k]), 0.0, 1e-12);
    }
    double two_re[2] = {1, 2}, two_im[2] = {0, 0}, kernel_re[2] = {3, 5}, kernel_im[2] = {0, 0};
    // Two points work here although the transform itself refuses sizes below 4. By hand: 1 * 3 + 2
    // * 5 = 13 and 1 * 5 + 2 * 3 = 11.
    ASSERT_EQ(Fft_Cyclic_Convolve(2, two_re, two_im, kernel_re, kernel_im), 0);
    EXPECT_DOUBLE_EQ(two_re[0], 1 * 3 + 2 * 5);
    EXPECT_DOUBLE_EQ(two_re[1], 1 * 5 + 2 * 3);
    EXPECT_EQ(Fft_Cyclic_Convolve(0, two_re, two_im, kernel_re, kernel_im), 1);
    EXPECT_EQ(Fft_Cyclic_Convolve(12, two_re, two_im, kernel_re, kernel_im), 2);
}

TEST(FftConvolution, LinearEqualsTheDirectSum) {
    const double x[] = {1, 2};
    const double h[] = {1, 1};
    double y[3];
    ASSERT_EQ(Fft_Linear_Convolve(2, x, 2, h, y), 0);
    EXPECT_NEAR(y[0], 1, 1e-15);
    EXPECT_NEAR(y[1], 3, 1e-15);
    EXPECT_NEAR(y[2], 2, 1e-15);
    double single = 0;
    ASSERT_EQ(Fft_Linear_Convolve(1, x + 1, 1, h, &single), 0);
    EXPECT_EQ(single, 2.0);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    // The full convolution has 300 + 37 - 1 = 336 outputs.
    std::vector<double> long_x(300), long_h(37), long_y(336);
    for (double& v : long_x) v = u(rng);
    for (double& v : long_h) v = u(rng);
    ASSERT_EQ(Fft_Linear_Convolve(300, long_x.data(), 37, long_h.data(), long_y.data()), 0);
    for (int i = 0; i < 336; ++i) {
        double expected = 0;
        // The bounds keep both indices inside their arrays: i - j stays within 0 to 36 and j
        // within 0 to 299. For i = 335 a single term is left, j = 299 with tap 36.
        for (int j = std::max(0, i - 36); j <= std::min(i, 299); ++j) expected += long_x[j] * long_h[i - j];
        EXPECT_NEAR(long_y[i], expected, 1e-12);
    }
    EXPECT_EQ(Fft_Linear_Convolve(0, x, 2, h, y), 1);
    EXPECT_EQ(Fft_Linear_Convolve(2, x, 0, h, y), 2);
    // These lengths would give 4194304 outputs. Since x holds two reals, the call has to be
    // refused before the input is read.
    EXPECT_EQ(Fft_Linear_Convolve(4194300, x, 5, h, y), 3) << "padded size beyond the transform";
}

TEST(FftConvolution, PeriodicFiltersOnePeriod) {
    const int n = 20;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.7 * i) + 0.1 * i;
    const double gain[] = {2.5};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 1, gain, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], 2.5 * x[i], 1e-13);
    const double identity[] = {0, 1, 0};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 3, identity, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 1e-13);
    // Tap k multiplies x[i + 1 - k] when there are three taps, so a lone first tap reads one
    // sample ahead and a lone middle tap leaves the signal as it is.
    const double advance[] = {1, 0, 0};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 3, advance, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[(i + 1) % n], 1e-13);
    const double h[] = {0.3, -1, 2, 0.5, 0.25, -0.75};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 6, h, y.data()), 0);
    for (int i = 0; i < n; ++i) {
        double expected = 0;
        // With six taps, tap 3 falls on x[i] and the reach is from i - 2 to i + 3. The second
        // remainder is needed because % keeps the sign: i = 0, k = 5 gives -2, then 18.
        for (int k = 0; k < 6; ++k) expected += h[k] * x[((i + 3 - k) % n + n) % n];
        EXPECT_NEAR(y[i], expected, 1e-13);
    }
    EXPECT_EQ(Fft_Periodic_Convolve(0, x.data(), 3, h, y.data()), 1);
    EXPECT_EQ(Fft_Periodic_Convolve(n, x.data(), 0, h, y.data()), 2);
    // Six taps are too many for a period of 2 and are refused with their own status, apart from
    // the empty cases.
    EXPECT_EQ(Fft_Periodic_Convolve(2, x.data(), 6, h, y.data()), 3);
}

// The parts of a signal as two arrays, and the bits of a result.
struct Parts {
    std::vector<double> re, im;
    explicit Parts(const Signal& x) : re(x.size()), im(x.size()) {
        for (size_t k = 0; k < x.size(); ++k) {
            re[k] = x[k].real();
            im[k] = x[k].imag();
        }
    }
    // Comparing bytes is stricter than ==: it tells 0.0 from -0.0. The length of im needs no check
    // of its own, as both arrays get their length from the same signal.
    bool Same_Bits(const Parts& other) const {
        return re.size() == other.re.size() &&
               std::memcmp(re.data(), other.re.data(), re.size() * sizeof(double)) == 0 &&
               std::memcmp(im.data(), other.im.data(), im.size() * sizeof(double)) == 0;
    }
};

TEST(FftTransform, IsTheRadix2OrTheChirpRoutineBitForBit) {
    // In this order, so that each call meets the cache of the one before:
    // the radix-2 sizes leave it at n, the others at the chirp's power of
    // two m >= 2 n.
    struct Case {
        int32_t n;
        bool power_of_two;
        int32_t cache_after;
    };
    const Case cases[] = {{8, true, 8},
                          {6, false, 16},
                          {8, true, 8},
                          {4, true, 4},
                          {5, false, 16},
                          {12, false, 32},
                          {16, true, 16},
                          {31, false, 64},
                          {33, false, 128},
                          {100, false, 256},
                          {1000, false, 2048},
                          {1024, true, 1024},
                          {1025, false, 4096},
                          {30720, false, 65536},
                          {65536, true, 65536},
                          {100003, false, 262144},
                          {2097152, true, 2097152}};
    // The first case then has to build its tables from nothing, whatever the tests before have
    // left.
    Fft_Release_Tables();
    for (const Case& c : cases) {
        const Signal x = Random_Signal(c.n, 31 * c.n);
        for (int32_t direction : {FFT_FORWARD, FFT_INVERSE}) {
            // Both copies come from the same signal, because each transform overwrites its arrays.
            Parts general(x), plain(x);
            const auto routine = c.power_of_two ? Fft_Transform_Radix2 : Fft_Transform_Chirp;
            ASSERT_EQ(routine(c.n, plain.re.data(), plain.im.data(), direction), 0) << c.n;
            ASSERT_EQ(Fft_Transform(c.n, general.re.data(), general.im.data(), direction), 0) << c.n;
            EXPECT_TRUE(general.Same_Bits(plain)) << c.n << " direction " << direction;
            // The cache is expected to shrink as well as grow: after 6 points it stands at 16, and
            // the 8 that follows takes it back to 8.
            EXPECT_EQ(Fft_Table_Size(), c.cache_after) << c.n;
            EXPECT_NE(Fft_Sine_Table(), nullptr);
            EXPECT_NE(Fft_Reversal_Table(), nullptr);
        }
    }
    Fft_Release_Tables();
}

TEST(FftTransform, PowersOfTwoThroughTheChirpDifferFromTheGeneralEntry) {
    // The general entry routes 2048 to the radix-2 transform, whose bits
    // are not the chirp method's: a check that the bit comparison above
    // can fail.
    const Signal x = Random_Signal(2048, 99);
    Parts general(x), chirp(x);
    ASSERT_EQ(Fft_Transform(2048, general.re.data(), general.im.data(), FFT_FORWARD), 0);
    EXPECT_EQ(Fft_Table_Size(), 2048);
    ASSERT_EQ(Fft_Transform_Chirp(2048, chirp.re.data(), chirp.im.data(), FFT_FORWARD), 0);
    // Twice 2048 is itself a power of two, so the chirp method works at exactly 4096.
    EXPECT_EQ(Fft_Table_Size(), 4096);
    EXPECT_FALSE(general.Same_Bits(chirp));
    Fft_Release_Tables();
}

TEST(FftTransform, RejectedCallsTouchNeitherTheArraysNorTheCache) {
    struct Case {
        int32_t n;
        int32_t direction;
        int32_t status;
    };
    // Size first, then direction; 4194304 is the radix-2 routine's limit,
    // not the general entry's.
    const Case cases[] = {{3, FFT_FORWARD, 1},
                          {3, 2, 1},
                          {2097153, FFT_FORWARD, 1},
                          {4194304, FFT_FORWARD, 1},
                          {0, FFT_INVERSE, 1},
                          {-8, FFT_FORWARD, 1},
                          {6, 2, 2},
                          {8, -1, 2},
                          {1000, 7, 2}};
    std::vector<double> re(16, 1.5), im(16, -2.5);
    double probe_re[8] = {1, 0, 0, 0, 0, 0, 0, 0}, probe_im[8] = {};
    // Fills the cache with the tables for 8 points. The refused calls below must leave both its
    // size and the address of the sine table unchanged, which would show a rebuild.
    ASSERT_EQ(Fft_Transform(8, probe_re, probe_im, FFT_FORWARD), 0);
    const double* sine = Fft_Sine_Table();
    for (const Case& c : cases) {
        EXPECT_EQ(Fft_Transform(c.n, re.data(), im.data(), c.direction), c.status) << c.n << " " << c.direction;
        EXPECT_EQ(Fft_Table_Size(), 8) << c.n;
        EXPECT_EQ(Fft_Sine_Table(), sine) << c.n;
        for (size_t k = 0; k < re.size(); ++k) {
            EXPECT_EQ(re[k], 1.5);
            EXPECT_EQ(im[k], -2.5);
        }
    }
    Fft_Release_Tables();
}

TEST(ZeroRealArray, BoundsAndFill) {
    double a[3] = {1, 2, 3};
    EXPECT_EQ(Zero_Real_Array(0, a), 1);
    EXPECT_EQ(a[0], 1.0);
    // One more than 4194304 is refused. The array has three elements, so the bound has to be
    // checked before anything is written.
    EXPECT_EQ(Zero_Real_Array(4194305, a), 1);
    EXPECT_EQ(Zero_Real_Array(3, a), 0);
    EXPECT_EQ(a[2], 0.0);
}

}  // namespace
}  // namespace oskel
