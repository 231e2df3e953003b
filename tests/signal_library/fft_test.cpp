#include "signal_library/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "signal_library/fft_plans.h"

namespace oskel {
namespace {

using Signal = std::vector<std::complex<double>>;

Signal Random_Signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Signal s(n);
    for (auto& v : s) v = {g(rng), g(rng)};
    return s;
}

// The direct DFT, in long double, as the independent reference.
Signal Direct_Dft(const Signal& x, bool forward) {
    const int n = static_cast<int>(x.size());
    Signal y(n);
    const long double sign = forward ? -1.0L : 1.0L;
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (int m = 0; m < n; ++m) {
            const long double angle =
                sign * 2.0L * std::numbers::pi_v<long double> * ((static_cast<long long>(m) * k) % n) / n;
            sum += std::complex<long double>(x[m].real(), x[m].imag()) * std::polar(1.0L, angle);
        }
        if (!forward) sum /= static_cast<long double>(n);
        y[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
    }
    return y;
}

// Transforms x in place with the given routine.
Signal Transform(int32_t (*routine)(int32_t, double*, double*, int32_t), const Signal& x, int32_t direction,
                 int32_t* status = nullptr) {
    std::vector<double> re(x.size()), im(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        re[k] = x[k].real();
        im[k] = x[k].imag();
    }
    const int32_t s = routine(static_cast<int32_t>(x.size()), re.data(), im.data(), direction);
    if (status != nullptr) *status = s;
    Signal y(x.size());
    for (size_t k = 0; k < x.size(); ++k) y[k] = {re[k], im[k]};
    return y;
}

double Relative_Rms(const Signal& a, const Signal& b) {
    double num = 0, den = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        num += std::norm(a[k] - b[k]);
        den += std::norm(b[k]);
    }
    return std::sqrt(num / den);
}

TEST(FftTransform, MatchesTheDirectDftForPowersOfTwoAndOtherSizes) {
    for (int n : {4, 8, 16, 64, 256, 1024, 6, 7, 12, 31, 97, 100, 127, 1000}) {
        const Signal x = Random_Signal(n, n);
        for (int32_t direction : {FFT_FORWARD, FFT_INVERSE}) {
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
        const Signal b = Transform(Fft_Transform_Chirp, x, FFT_FORWARD);
        EXPECT_LT(Relative_Rms(b, a), 1e-13) << n;
    }
}

TEST(FftTransform, LargeChirpKeepsItsAccuracy) {
    // Too large for a direct DFT: a pure tone must land in a single bin.
    const int n = 1536000;
    const int bin = 12345;
    Signal x(n);
    for (int m = 0; m < n; ++m) {
        x[m] = std::polar(1.0, 2 * std::numbers::pi * ((static_cast<long long>(m) * bin) % n) / n);
    }
    const Signal y = Transform(Fft_Transform, x, FFT_FORWARD);
    double leak = 0;
    for (int k = 0; k < n; ++k) {
        if (k != bin) leak = std::max(leak, std::abs(y[k]));
    }
    EXPECT_NEAR(std::abs(y[bin]), n, 1e-6 * n);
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
        expected_shift[k] = fa[k] * std::polar(1.0, 2 * std::numbers::pi * ((5LL * k) % n) / n);
    }
    EXPECT_LT(Relative_Rms(fsum, expected_sum), 1e-14);
    EXPECT_LT(Relative_Rms(fshift, expected_shift), 1e-13);
}

TEST(FftTransform, ImpulseAndStatuses) {
    Signal impulse(8, 0.0);
    impulse[0] = 1.0;
    for (const auto& v : Transform(Fft_Transform, impulse, FFT_FORWARD)) EXPECT_EQ(v, std::complex<double>(1.0, 0.0));
    for (const auto& v : Transform(Fft_Transform, impulse, FFT_INVERSE)) EXPECT_EQ(v, std::complex<double>(0.125, 0.0));

    double re[16] = {}, im[16] = {};
    EXPECT_EQ(Fft_Transform(3, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(2097153, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(4194304, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform(6, re, im, 2), 2);
    EXPECT_EQ(Fft_Transform_Radix2(12, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Radix2(8, re, im, 2), 2);
    EXPECT_EQ(Fft_Transform_Radix2(2, re, im, 2), 1);
    EXPECT_EQ(Fft_Transform_Radix2(8388608, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Chirp(2097153, re, im, FFT_FORWARD), 1);
    EXPECT_EQ(Fft_Transform_Chirp(6, re, im, -1), 2);
}

TEST(FftTransform, Radix2AcceptsTheLargestSize) {
    const int n = 4194304;
    std::vector<double> re(n, 0.0), im(n, 0.0);
    re[1] = 1.0;
    ASSERT_EQ(Fft_Transform_Radix2(n, re.data(), im.data(), FFT_FORWARD), 0);
    EXPECT_NEAR(re[n / 4], 0.0, 1e-12);
    EXPECT_NEAR(im[n / 4], -1.0, 1e-12);
    Fft_Release_Tables();
}

TEST(FftTables, BuildersAndTheCache) {
    double sine[10];
    Fft_Build_Sine_Table(8, sine);
    const double r = std::sqrt(0.5);
    const double expected[10] = {0, r, 1, r, -0.0, -r, -1, -r, 0, r};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(sine[k], expected[k]) << k;
    EXPECT_TRUE(std::signbit(sine[4]));
    int32_t reversal[8];
    Fft_Build_Bit_Reversal(8, reversal);
    const int32_t expected_reversal[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(reversal[k], expected_reversal[k]);

    std::vector<double> big(4096 + 1024);
    Fft_Build_Sine_Table(4096, big.data());
    for (int k = 0; k < 4096 + 1024; ++k) EXPECT_NEAR(big[k], std::sin(2 * std::numbers::pi * k / 4096), 1e-14);

    double re[6] = {1, 2, 3, 4, 5, 6}, im[6] = {};
    ASSERT_EQ(Fft_Transform_Chirp(6, re, im, FFT_FORWARD), 0);
    EXPECT_EQ(Fft_Table_Size(), 16);
    EXPECT_NE(Fft_Sine_Table(), nullptr);
    EXPECT_EQ(Fft_Release_Tables(), 0);
    EXPECT_EQ(Fft_Table_Size(), 0);
    EXPECT_EQ(Fft_Sine_Table(), nullptr);
    EXPECT_EQ(Fft_Reversal_Table(), nullptr);
    EXPECT_EQ(Fft_Release_Tables(), 0) << "harmless on an empty cache";
}

TEST(FftTables, PrintsTheTableAddresses) {
    Fft_Release_Tables();
    testing::internal::CaptureStdout();
    Fft_Print_Tables();
    const std::string empty = testing::internal::GetCapturedStdout();
    char expected[128];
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
    const Signal fb = Direct_Dft(b, true);
    for (int k = 0; k < n; ++k) {
        std::complex<double> expected = 0;
        for (int i = 0; i < n; ++i) expected += a[i] * b[(k - i + n) % n];
        EXPECT_NEAR(std::abs(std::complex<double>(ar[k], ai[k]) - expected), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(std::complex<double>(br[k], bi[k]) - fb[k]), 0.0, 1e-12);
    }
    double two_re[2] = {1, 2}, two_im[2] = {0, 0}, kernel_re[2] = {3, 5}, kernel_im[2] = {0, 0};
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
    std::vector<double> long_x(300), long_h(37), long_y(336);
    for (double& v : long_x) v = u(rng);
    for (double& v : long_h) v = u(rng);
    ASSERT_EQ(Fft_Linear_Convolve(300, long_x.data(), 37, long_h.data(), long_y.data()), 0);
    for (int i = 0; i < 336; ++i) {
        double expected = 0;
        for (int j = std::max(0, i - 36); j <= std::min(i, 299); ++j) expected += long_x[j] * long_h[i - j];
        EXPECT_NEAR(long_y[i], expected, 1e-12);
    }
    EXPECT_EQ(Fft_Linear_Convolve(0, x, 2, h, y), 1);
    EXPECT_EQ(Fft_Linear_Convolve(2, x, 0, h, y), 2);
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
    const double advance[] = {1, 0, 0};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 3, advance, y.data()), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[(i + 1) % n], 1e-13);
    const double h[] = {0.3, -1, 2, 0.5, 0.25, -0.75};
    ASSERT_EQ(Fft_Periodic_Convolve(n, x.data(), 6, h, y.data()), 0);
    for (int i = 0; i < n; ++i) {
        double expected = 0;
        for (int k = 0; k < 6; ++k) expected += h[k] * x[((i + 3 - k) % n + n) % n];
        EXPECT_NEAR(y[i], expected, 1e-13);
    }
    EXPECT_EQ(Fft_Periodic_Convolve(0, x.data(), 3, h, y.data()), 1);
    EXPECT_EQ(Fft_Periodic_Convolve(n, x.data(), 0, h, y.data()), 2);
    EXPECT_EQ(Fft_Periodic_Convolve(2, x.data(), 6, h, y.data()), 3);
}

// The long-double DFT of every length with the roots tabulated once per
// length: e^(-j 2 pi t / n) for t < n.
std::vector<std::complex<long double>> Long_Double_Roots(int n) {
    std::vector<std::complex<long double>> roots(n);
    for (int t = 0; t < n; ++t) roots[t] = std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * t / n);
    return roots;
}

Signal Tabulated_Dft(const Signal& x) {
    const int n = static_cast<int>(x.size());
    const auto roots = Long_Double_Roots(n);
    Signal y(n);
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        int t = 0;  // m k mod n
        for (int m = 0; m < n; ++m) {
            sum += std::complex<long double>(x[m].real(), x[m].imag()) * roots[t];
            t += k;
            if (t >= n) t -= n;
        }
        y[k] = {static_cast<double>(sum.real()), static_cast<double>(sum.imag())};
    }
    return y;
}

TEST(FftGeneralTransform, EveryLengthUpTo600AgainstTheLongDoubleDft) {
    // Forward against the DFT; inverse of that DFT back to the input. The
    // plain forms are measured alongside: the general transform is held to
    // a fixed bound and to the worst the plain forms reach.
    double worst_general = 0, worst_plain = 0;
    for (int n = 4; n <= 600; ++n) {
        const Signal x = Random_Signal(n, 5000 + n);
        const Signal dft = Tabulated_Dft(x);
        const double forward = Relative_Rms(Transform(Fft_Transform, x, FFT_FORWARD), dft);
        const double inverse = Relative_Rms(Transform(Fft_Transform, dft, FFT_INVERSE), x);
        ASSERT_LT(forward, 1e-15) << n;
        ASSERT_LT(inverse, 1e-15) << n;
        const bool power_of_two = (n & (n - 1)) == 0;
        const double plain =
            Relative_Rms(Transform(power_of_two ? Fft_Transform_Radix2 : Fft_Transform_Chirp, x, FFT_FORWARD), dft);
        worst_general = std::max(worst_general, forward);
        worst_plain = std::max(worst_plain, plain);
    }
    EXPECT_LE(worst_general, worst_plain);
}

TEST(FftGeneralTransform, LengthsBelowFourThroughThePlans) {
    for (int32_t n = 1; n <= 3; ++n) {
        const Signal x = Random_Signal(n, 77 + n);
        std::vector<double> re(n), im(n);
        for (int k = 0; k < n; ++k) re[k] = x[k].real(), im[k] = x[k].imag();
        Fft_Plan* plan = Fft_Plan_Create(n);
        ASSERT_NE(plan, nullptr);
        ASSERT_TRUE(Fft_Plan_Execute(plan, re.data(), im.data(), true));
        Fft_Plan_Destroy(plan);
        Signal y(n);
        for (int k = 0; k < n; ++k) y[k] = {re[k], im[k]};
        EXPECT_LT(Relative_Rms(y, Tabulated_Dft(x)), 1e-15) << n;
    }
    EXPECT_EQ(Fft_Plan_Create(0), nullptr);
    EXPECT_EQ(Fft_Plan_Create(4194305), nullptr);
}

TEST(FftGeneralTransform, LargeLengthsAtSampledBins) {
    // Too long for a whole DFT: a few bins of a random signal, each summed
    // directly in long double with roots from two exact-index tables.
    struct Case {
        int n;
        const char* kind;
    };
    const Case cases[] = {{1536000, "2^11 3 5^3"}, {2097152, "2^21"},   {122880, "2^13 3 5"},
                          {61440, "2^12 3 5"},     {100000, "2^5 5^5"}, {59049, "3^10"},
                          {1000003, "prime"},      {2097143, "prime"},  {65537, "prime"}};
    for (const Case& c : cases) {
        const int n = c.n;
        const Signal x = Random_Signal(n, n);
        const Signal y = Transform(Fft_Transform, x, FFT_FORWARD);
        const int block = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
        const auto root = [n](long long t) {
            return std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(t) / n);
        };
        std::vector<std::complex<long double>> low(block), high(n / block + 1);
        for (int t = 0; t < block; ++t) low[t] = root(t);
        for (size_t h = 0; h < high.size(); ++h) high[h] = root(static_cast<long long>(h) * block);
        double num = 0, den = 0;
        for (int k : {1, n / 3, n - 1}) {
            std::complex<long double> sum = 0;
            long long t = 0;
            for (int m = 0; m < n; ++m) {
                sum += std::complex<long double>(x[m].real(), x[m].imag()) * high[t / block] * low[t % block];
                t += k;
                if (t >= n) t -= n;
            }
            num += std::norm(std::complex<double>(static_cast<double>(sum.real()), static_cast<double>(sum.imag())) -
                             y[k]);
            den += static_cast<double>(std::norm(sum));
        }
        EXPECT_LT(std::sqrt(num / den), 1e-14) << n << " (" << c.kind << ")";
    }
}

TEST(FftGeneralTransform, AgreesWithThePlainForms) {
    for (int n = 4; n <= (1 << 16); n *= 2) {
        const Signal x = Random_Signal(n, 11 * n);
        EXPECT_LT(
            Relative_Rms(Transform(Fft_Transform, x, FFT_FORWARD), Transform(Fft_Transform_Radix2, x, FFT_FORWARD)),
            1e-13)
            << n;
    }
    for (int n : {601, 1000, 1009, 4096 + 3, 30720, 65537}) {
        const Signal x = Random_Signal(n, 13 * n);
        for (int32_t direction : {FFT_FORWARD, FFT_INVERSE}) {
            EXPECT_LT(
                Relative_Rms(Transform(Fft_Transform, x, direction), Transform(Fft_Transform_Chirp, x, direction)),
                1e-13)
                << n;
        }
    }
}

TEST(FftGeneralTransform, ConcurrentCallsGiveTheSerialResults) {
    // Several threads on the same lengths at once (one of them borrows the
    // cached workspace, the others take their own) and on other lengths.
    const int lengths[] = {4096, 1000, 997, 30720};
    std::vector<Signal> inputs, expected;
    for (int n : lengths) {
        inputs.push_back(Random_Signal(n, 3 * n));
        expected.push_back(Transform(Fft_Transform, inputs.back(), FFT_FORWARD));
    }
    std::vector<std::vector<Signal>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    const Signal y = Transform(Fft_Transform, inputs[(i + t) % inputs.size()], FFT_FORWARD);
                    if (round == 19) results[t].push_back(y);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) {
        for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(results[t][i], expected[(i + t) % inputs.size()]) << t;
    }
}

TEST(FftGeneralTransform, LongTransformsGiveTheSameBitsOnAnyThreadCount) {
    const char* old = std::getenv("OSKEL_THREADS");
    const std::string saved = old != nullptr ? old : "";
    // Lengths from 2^18 split their groups over threads (150001 through
    // its chirp length 307200).
    for (int n : {262144, 307200, 150001}) {
        const Signal x = Random_Signal(n, 17 * n);
        std::vector<Signal> results;
        for (const char* threads : {"1", "3", "8"}) {
            setenv("OSKEL_THREADS", threads, 1);
            results.push_back(Transform(Fft_Transform, x, FFT_FORWARD));
            results.push_back(Transform(Fft_Transform, x, FFT_INVERSE));
        }
        for (size_t r = 2; r < results.size(); ++r) EXPECT_EQ(results[r], results[r % 2]) << n << " run " << r;
    }
    if (old != nullptr) {
        setenv("OSKEL_THREADS", saved.c_str(), 1);
    } else {
        unsetenv("OSKEL_THREADS");
    }
}

TEST(FftGeneralTransform, KeepsAFewPlansAndReleasesThem) {
    Fft_Release_Tables();
    EXPECT_EQ(Fft_Cached_Plan_Count(), 0);
    for (int n = 100; n < 112; ++n) {
        const Signal x = Random_Signal(n, n);
        EXPECT_LT(Relative_Rms(Transform(Fft_Transform, x, FFT_FORWARD), Direct_Dft(x, true)), 1e-15) << n;
    }
    EXPECT_GT(Fft_Cached_Plan_Count(), 0);
    EXPECT_LE(Fft_Cached_Plan_Count(), 8);
    EXPECT_EQ(Fft_Table_Size(), 0) << "the general transform leaves the radix-2 tables alone";
    EXPECT_EQ(Fft_Release_Tables(), 0);
    EXPECT_EQ(Fft_Cached_Plan_Count(), 0);
}

TEST(ZeroRealArray, BoundsAndFill) {
    double a[3] = {1, 2, 3};
    EXPECT_EQ(Zero_Real_Array(0, a), 1);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(Zero_Real_Array(4194305, a), 1);
    EXPECT_EQ(Zero_Real_Array(3, a), 0);
    EXPECT_EQ(a[2], 0.0);
}

}  // namespace
}  // namespace oskel
