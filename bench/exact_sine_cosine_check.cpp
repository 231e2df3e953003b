// Checks Sine_Cosine against the C library over many angles, and measures
// what its guard stands on:
// - every value of Sine_Cosine equals std::sin / std::cos bit for bit;
// - the expanded evaluation (hi + lo) against 113-bit sines and cosines,
//   on every 16th angle: the largest relative error seen;
// - the C library's wrongly rounded values: the largest distance, in
//   spacings, of such a value's exact value from the rounding midpoint
//   (what the guard must exceed), and the share of values that the guard
//   hands to the library.
// Angles: random ones with exponents from -30 to 30, random ones within
// +-2^k pi, and the band shift's sequences w k for random f / fs.
// Usage: bench_exact_sine_cosine_check [millions of angles per kind] [seed]
//        [avx512 | avx2]  (the vector form checked; the widest by default)
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "brevast/exact_sine_cosine.h"

namespace {

constexpr int64_t kBlock = 4096;

oskel::Sine_Cosine_Kernel g_kernel = oskel::Sine_Cosine_Kernel::Avx512;

uint64_t Bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Distance of hi + lo from the nearest rounding midpoint, in spacings.
double Midpoint_Distance(double hi, double lo) {
    int e = 0;
    std::frexp(hi, &e);
    double spacing = std::ldexp(1.0, e - 53);
    const bool on_power = (Bits(hi) & 0x000fffffffffffffULL) == 0;
    if (on_power && lo != 0.0 && std::signbit(lo) != std::signbit(hi)) spacing *= 0.5;
    return 0.5 - std::fabs(lo) / spacing;
}

struct Tally {
    int64_t values = 0, mismatches = 0, proven = 0, wrongly_rounded = 0, handed_over = 0, quad_checked = 0;
    double largest_wrong_distance = -1.0;
    double largest_relative_error = 0.0;
    double largest_library_ulps = 0.0;
    // The largest distance of a wrongly rounded value per binade of the
    // angle (2^(e-1) <= |angle| < 2^e, e from -31 to 32), sine and cosine.
    double by_binade[2][64] = {};
};

void Check_Block(const std::vector<double>& x, Tally* tally) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> s(n), c(n), sh(n), sl(n), ch(n), cl(n);
    std::vector<uint8_t> proven(n);
    if (!oskel::Sine_Cosine_With(g_kernel, n, x.data(), s.data(), c.data()) ||
        !oskel::Sine_Cosine_Expanded(g_kernel, n, x.data(), sh.data(), sl.data(), ch.data(), cl.data(),
                                     proven.data())) {
        std::fprintf(stderr, "no such vector form on this machine\n");
        std::exit(2);
    }
    for (int64_t k = 0; k < n; ++k) {
        const double gs = std::sin(x[k]), gc = std::cos(x[k]);
        tally->values += 2;
        tally->mismatches += (Bits(gs) != Bits(s[k])) + (Bits(gc) != Bits(c[k]));
        const double pairs[2][3] = {{sh[k], sl[k], gs}, {ch[k], cl[k], gc}};
        for (int i = 0; i < 2; ++i) {
            if (!((proven[k] >> i) & 1)) continue;
            ++tally->proven;
            const double d = Midpoint_Distance(pairs[i][0], pairs[i][1]);
            if (d <= oskel::kSineCosineGuard) ++tally->handed_over;
            if (Bits(pairs[i][0]) != Bits(pairs[i][2])) {
                ++tally->wrongly_rounded;
                tally->largest_wrong_distance = std::max(tally->largest_wrong_distance, d);
                int e = 0;
                std::frexp(x[k], &e);
                double& binade = tally->by_binade[i][std::clamp(e + 31, 0, 63)];
                binade = std::max(binade, d);
            }
        }
        if (k % 16 == 0 && proven[k] == 3) {
            const __float128 q = x[k];
            const __float128 exact[2] = {sinq(q), cosq(q)};
            for (int i = 0; i < 2; ++i) {
                const __float128 mine = static_cast<__float128>(pairs[i][0]) + pairs[i][1];
                const double rel = static_cast<double>(fabsq((mine - exact[i]) / exact[i]));
                tally->largest_relative_error = std::max(tally->largest_relative_error, rel);
                int e = 0;
                std::frexp(static_cast<double>(exact[i]), &e);
                const double ulps = static_cast<double>(fabsq(pairs[i][2] - exact[i])) / std::ldexp(1.0, e - 53);
                tally->largest_library_ulps = std::max(tally->largest_library_ulps, ulps);
            }
            ++tally->quad_checked;
        }
    }
}

void Report(const char* kind, const Tally& t) {
    std::printf(
        "%-22s values %lld  differing %lld  proven %.4f  wrongly rounded by the library %.5f%%  "
        "largest such distance %.5f  handed over %.3f%%  |hi+lo - exact| <= 2^%.1f  library <= %.4f ulp (%lld)\n",
        kind, static_cast<long long>(t.values), static_cast<long long>(t.mismatches),
        static_cast<double>(t.proven) / static_cast<double>(t.values),
        100.0 * static_cast<double>(t.wrongly_rounded) / static_cast<double>(std::max<int64_t>(t.proven, 1)),
        t.largest_wrong_distance,
        100.0 * static_cast<double>(t.handed_over) / static_cast<double>(std::max<int64_t>(t.proven, 1)),
        t.largest_relative_error > 0 ? std::log2(t.largest_relative_error) : -999.0, t.largest_library_ulps,
        static_cast<long long>(t.quad_checked));
    for (int i = 0; i < 2; ++i) {
        std::printf("  %s, largest distance by binade of the angle (2^e):", i == 0 ? "sine" : "cosine");
        for (int e = 0; e < 64; ++e) {
            if (t.by_binade[i][e] > 0) std::printf(" %d:%.4f", e - 31, t.by_binade[i][e]);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t millions = argc > 1 ? std::atoll(argv[1]) : 10;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (argc > 3 && std::strcmp(argv[3], "avx2") == 0) g_kernel = oskel::Sine_Cosine_Kernel::Avx2;
    if (argc <= 3 && !oskel::Sine_Cosine_With(g_kernel, 0, nullptr, nullptr, nullptr)) {
        g_kernel = oskel::Sine_Cosine_Kernel::Avx2;
    }
    const int64_t blocks = millions * 1000000 / kBlock;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x(kBlock);
    int failed = 0;

    Tally by_exponent;
    for (int64_t b = 0; b < blocks; ++b) {
        for (auto& v : x) v = (rng() & 1 ? -1.0 : 1.0) * std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 61) - 30);
        Check_Block(x, &by_exponent);
    }
    Report("exponents -30..30", by_exponent);
    failed |= by_exponent.mismatches != 0;

    Tally in_turns;
    for (int64_t b = 0; b < blocks; ++b) {
        const double scale = std::ldexp(std::numbers::pi, static_cast<int>(b % 25));
        for (auto& v : x) v = scale * (2.0 * unit(rng) - 1.0);
        Check_Block(x, &in_turns);
    }
    Report("within +-2^k pi", in_turns);
    failed |= in_turns.mismatches != 0;

    // The band shift's angles: f / fs from the job's settings (band centres
    // and IF frequencies up to fs / 2, either sign), N up to 10 M.
    Tally sequences;
    const int64_t per_sequence = 1 << 20;
    for (int64_t done = 0; done < blocks * kBlock; done += per_sequence) {
        const double fs = 1e6 + unit(rng) * 199e6;
        const double f = (2.0 * unit(rng) - 1.0) * 0.5 * fs;
        const double w = 2.0 * std::numbers::pi * f / fs;
        // Half the sequences from sample 0, half from further in.
        const int64_t start = (done / per_sequence) % 2 == 0 ? 0 : static_cast<int64_t>(unit(rng) * 9e6);
        for (int64_t k = 0; k < per_sequence; k += kBlock) {
            for (int64_t i = 0; i < kBlock; ++i) x[i] = w * static_cast<double>(start + k + i);
            Check_Block(x, &sequences);
        }
    }
    Report("w k sequences", sequences);
    failed |= sequences.mismatches != 0;
    return failed;
}
