#include "brevast/exact_sine_cosine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "brevast/band_shift.h"

namespace oskel {
namespace {

uint64_t Bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

constexpr Sine_Cosine_Kernel kKernels[] = {Sine_Cosine_Kernel::Scalar, Sine_Cosine_Kernel::Avx2,
                                           Sine_Cosine_Kernel::Avx512};

const char* Name(Sine_Cosine_Kernel kernel) {
    switch (kernel) {
        case Sine_Cosine_Kernel::Avx2: return "avx2";
        case Sine_Cosine_Kernel::Avx512: return "avx512";
        default: return "scalar";
    }
}

// The index of the first angle whose sine or cosine from each form this
// machine has (and from Sine_Cosine) differs from the C library's in any
// bit, or -1.
int64_t First_Difference(const std::vector<double>& angles, const char** form) {
    const int64_t n = static_cast<int64_t>(angles.size());
    std::vector<double> s(n), c(n);
    for (int kernel = -1; kernel < 3; ++kernel) {
        if (kernel < 0) {
            Sine_Cosine(n, angles.data(), s.data(), c.data());
            *form = "Sine_Cosine";
        } else if (Sine_Cosine_With(kKernels[kernel], n, angles.data(), s.data(), c.data())) {
            *form = Name(kKernels[kernel]);
        } else {
            continue;
        }
        for (int64_t k = 0; k < n; ++k) {
            if (Bits(s[k]) != Bits(std::sin(angles[k])) || Bits(c[k]) != Bits(std::cos(angles[k]))) return k;
        }
    }
    return -1;
}

TEST(SineCosine, EqualsTheLibraryOnRandomAngles) {
    // Exponents over the evaluated range and beyond it, either sign, and
    // counts that leave a scalar tail.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        int lowest_exponent, highest_exponent;
        int64_t n;
    };
    const Case cases[] = {{-30, 30, 400003}, {-8, 4, 200000}, {-1074, -20, 20001}, {28, 1023, 20005}};
    for (const Case& c : cases) {
        std::vector<double> angles(c.n);
        const int span = c.highest_exponent - c.lowest_exponent + 1;
        for (auto& a : angles) {
            a = (rng() & 1 ? -1.0 : 1.0) *
                std::ldexp(1.0 + unit(rng), c.lowest_exponent + static_cast<int>(rng() % static_cast<uint64_t>(span)));
        }
        const char* form = "";
        const int64_t k = First_Difference(angles, &form);
        EXPECT_EQ(k, -1) << form << ", exponents " << c.lowest_exponent << ".." << c.highest_exponent << ": angle "
                         << (k >= 0 ? angles[k] : 0.0);
    }
}

TEST(SineCosine, EqualsTheLibraryOnSpecialAngles) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pi = std::numbers::pi;
    // Zeros, the subnormal and normal limits, the edge of the evaluated
    // range, multiples of pi/128 and pi/2 (near which the remainder is
    // tiny), the largest doubles, infinities and NaN; eight to a vector,
    // the last ones in the scalar tail.
    std::vector<double> angles = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::min(),
                                  0x1p-30,
                                  -0x1.fffffffffffffp-31,
                                  0x1p30,
                                  std::nextafter(0x1p30, inf),
                                  -0x1p30,
                                  pi,
                                  -pi,
                                  pi / 2,
                                  3 * pi / 2,
                                  pi / 128,
                                  pi / 256,
                                  std::nextafter(pi / 256, 0.0),
                                  1e22,
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  inf,
                                  -inf,
                                  nan,
                                  -nan,
                                  1.0};
    for (int m = 1; m < 4096; m += 37) {
        const double multiple = m * (pi / 128);
        angles.push_back(multiple);
        angles.push_back(std::nextafter(multiple, inf));
        angles.push_back(-std::nextafter(multiple, 0.0));
    }
    const int64_t n = static_cast<int64_t>(angles.size());
    std::vector<double> s(n), c(n);
    for (Sine_Cosine_Kernel kernel : kKernels) {
        if (!Sine_Cosine_With(kernel, n, angles.data(), s.data(), c.data())) continue;
        for (int64_t k = 0; k < n; ++k) {
            // NaN payloads aside, every bit of the library's answer.
            if (std::isnan(angles[k])) {
                EXPECT_TRUE(std::isnan(s[k]) && std::isnan(c[k])) << Name(kernel) << " " << k;
                continue;
            }
            EXPECT_EQ(Bits(s[k]), Bits(std::sin(angles[k]))) << Name(kernel) << " sin " << angles[k];
            EXPECT_EQ(Bits(c[k]), Bits(std::cos(angles[k]))) << Name(kernel) << " cos " << angles[k];
        }
    }
}

// Distance of hi + lo from the nearest rounding midpoint, in spacings
// (the smaller spacing just below a power of two).
double Midpoint_Distance(double hi, double lo) {
    int e = 0;
    std::frexp(hi, &e);
    double spacing = std::ldexp(1.0, e - 53);
    if ((Bits(hi) & 0x000fffffffffffffULL) == 0 && lo != 0.0 && std::signbit(lo) != std::signbit(hi)) spacing *= 0.5;
    return 0.5 - std::fabs(lo) / spacing;
}

TEST(SineCosine, EqualsTheLibraryNearTheGuard) {
    // From a million angles, the ones whose value lies near a rounding
    // midpoint: those the library rounds the other way (which only the
    // guard keeps from the evaluated double) and those just either side
    // of the guard.
    std::vector<double> angles(1 << 20), sh(angles.size()), sl(angles.size()), ch(angles.size()), cl(angles.size());
    std::vector<uint8_t> proven(angles.size());
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> turn(-4 * std::numbers::pi, 4 * std::numbers::pi);
    for (auto& a : angles) a = turn(rng);
    const int64_t n = static_cast<int64_t>(angles.size());
    if (!Sine_Cosine_Expanded(Sine_Cosine_Kernel::Avx512, n, angles.data(), sh.data(), sl.data(), ch.data(),
                              cl.data(), proven.data()) &&
        !Sine_Cosine_Expanded(Sine_Cosine_Kernel::Avx2, n, angles.data(), sh.data(), sl.data(), ch.data(), cl.data(),
                              proven.data())) {
        GTEST_SKIP() << "no vector form on this machine";
    }
    std::vector<double> near_guard;
    int64_t rounded_otherwise = 0;
    for (int64_t k = 0; k < n; ++k) {
        ASSERT_EQ(proven[k], 3) << angles[k];
        const double pairs[2][3] = {{sh[k], sl[k], std::sin(angles[k])}, {ch[k], cl[k], std::cos(angles[k])}};
        for (const auto& p : pairs) {
            const double d = Midpoint_Distance(p[0], p[1]);
            const bool other_way = Bits(p[0]) != Bits(p[2]);
            rounded_otherwise += other_way;
            if (other_way || std::fabs(d - kSineCosineGuard) < 0.01) near_guard.push_back(angles[k]);
        }
    }
    EXPECT_GT(rounded_otherwise, 100);
    EXPECT_GT(near_guard.size(), 1000u);
    const char* form = "";
    const int64_t k = First_Difference(near_guard, &form);
    EXPECT_EQ(k, -1) << form << ": angle " << (k >= 0 ? near_guard[k] : 0.0);
}

TEST(SineCosine, ExpandedValuesAreCloseToTheTrueOnes) {
    // hi + lo against long double sines and cosines (64-bit mantissa,
    // within about 2^-63), hi as the double nearest to hi + lo, and the
    // same bits from every width.
    constexpr int n = 4096;
    std::vector<double> angles(n);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> turn(-1000.0, 1000.0);
    for (auto& a : angles) a = turn(rng);
    std::vector<double> first[4];
    bool have_first = false;
    for (Sine_Cosine_Kernel kernel : {Sine_Cosine_Kernel::Avx512, Sine_Cosine_Kernel::Avx2}) {
        std::vector<double> sh(n), sl(n), ch(n), cl(n);
        std::vector<uint8_t> proven(n);
        if (!Sine_Cosine_Expanded(kernel, n, angles.data(), sh.data(), sl.data(), ch.data(), cl.data(),
                                  proven.data())) {
            continue;
        }
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(proven[k], 3) << angles[k];
            const long double x = angles[k];
            const long double pairs[2][2] = {{std::sin(x), static_cast<long double>(sh[k]) + sl[k]},
                                             {std::cos(x), static_cast<long double>(ch[k]) + cl[k]}};
            for (const auto& p : pairs) EXPECT_LE(std::fabs(p[1] - p[0]), 0x1p-61L * std::fabs(p[0])) << angles[k];
            EXPECT_LE(std::fabs(sl[k]), 0.5 * (std::nextafter(std::fabs(sh[k]), 2.0) - std::fabs(sh[k])));
            EXPECT_LE(std::fabs(cl[k]), 0.5 * (std::nextafter(std::fabs(ch[k]), 2.0) - std::fabs(ch[k])));
        }
        const std::vector<double>* parts[4] = {&sh, &sl, &ch, &cl};
        for (int i = 0; i < 4; ++i) {
            if (!have_first) {
                first[i] = *parts[i];
            } else {
                EXPECT_EQ(std::memcmp(first[i].data(), parts[i]->data(), n * sizeof(double)), 0) << Name(kernel);
            }
        }
        have_first = true;
    }
    if (!have_first) GTEST_SKIP() << "no vector form on this machine";
}

TEST(BandShift, BytesEqualTheLibraryForm) {
    // Each routine against its plain form with std::cos and std::sin of
    // w k, bit for bit, over the job's kinds of f / fs, either sign.
    struct Case {
        int n;
        double f, fs;
    };
    const Case cases[] = {{600000, -1e6, 153.6e6}, {300001, 12e6, 30.72e6}, {200000, -12e6, 30.72e6},
                          {100003, 76.8e6, 153.6e6}, {100000, -99.9e6, 200e6}, {50000, 0.37, 1.0},
                          {20000, 1e-9, 1e8},          {1000, 0.0, 10e6},      {77, 2.5, 10.0}};
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (const Case& c : cases) {
        const double w = 2.0 * std::numbers::pi * c.f / c.fs;
        std::vector<double> i_in(c.n), q_in(c.n);
        for (int k = 0; k < c.n; ++k) i_in[k] = g(rng), q_in[k] = g(rng);
        auto i_shift = i_in, q_shift = q_in, i_kept = i_in, q_kept = q_in, i_if = i_in, q_if = q_in;
        std::vector<double> u(c.n), v(c.n);
        ASSERT_EQ(Shift_Frequency(c.n, i_shift.data(), q_shift.data(), c.f, c.fs), 0);
        ASSERT_EQ(Shift_Frequency_Keeping(c.n, i_kept.data(), q_kept.data(), c.f, c.fs, u.data(), v.data()), 0);
        ASSERT_EQ(Convert_To_IF(c.n, i_if.data(), q_if.data(), c.f, c.fs), 0);
        int64_t differing = 0;
        for (int k = 0; k < c.n; ++k) {
            const double theta = w * static_cast<double>(k);
            const double cu = std::cos(theta), sv = std::sin(theta);
            const double i = i_in[k], q = q_in[k];
            differing += Bits(i_shift[k]) != Bits(i * cu - q * sv) || Bits(q_shift[k]) != Bits(q * cu + i * sv) ||
                         Bits(i_kept[k]) != Bits(i_shift[k]) || Bits(q_kept[k]) != Bits(q_shift[k]) ||
                         Bits(u[k]) != Bits(cu) || Bits(v[k]) != Bits(sv) || Bits(i_if[k]) != Bits(i * cu - q * sv) ||
                         q_if[k] != 0.0;
        }
        EXPECT_EQ(differing, 0) << "f " << c.f << " fs " << c.fs;
    }
}

}  // namespace
}  // namespace oskel
