#include "brevast/exact_sine_cosine.h"

#include <algorithm>
#include <cmath>

#include "support/cpu_features.h"

// The vector form stands on a measured error bound of this C library's
// sine and cosine (below), so it is built only where that library is.
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__)
#define OSKEL_EXACT_SINE_COSINE_VECTOR 1
#include <immintrin.h>
#else
#define OSKEL_EXACT_SINE_COSINE_VECTOR 0
#endif

namespace oskel {

namespace {

void Sine_Cosine_Scalar(int64_t begin, int64_t end, const double* angles, double* sines, double* cosines) {
    for (int64_t k = begin; k < end; ++k) {
        sines[k] = std::sin(angles[k]);
        cosines[k] = std::cos(angles[k]);
    }
}

#if OSKEL_EXACT_SINE_COSINE_VECTOR

// The evaluation. An angle x with |x| <= 2^30 is x = j pi/128 + r with j
// the integer nearest to x 128/pi and |r| <= pi/256 (1 + 2^-40), and
//   sin x = S cos r + C sin r,   cos x = C cos r - S sin r,
// with S = sin(j pi/128) and C = cos(j pi/128) from a table of
// double-double values: both are A cos r + B sin r, with (A, B) = (S, C)
// for the sine and (C, -S) for the cosine.
//
// r = rh + rl: x - j C1 is exact (a fused multiply-add whose exact value,
// a multiple of ulp(x) or of 2^-58 and below 2^-6, fits in 53 bits), j C2
// is split exactly into a product and its error, j C3 is rounded, and
// C1 + C2 + C3 is pi/128 within 2^-170. With |j| < 2^36, r is known
// within 2^-129, which is below 2^-99 |r| when |r| >= 2^-30; a smaller r
// matters only where the value is about r itself (j a multiple of 128 for
// the sine, 64 more than one for the cosine), and those angles go to the
// C library.
//
// With z = r^2 <= 2^-12.7:
//   sin r = r + r z Ps(z),  Ps = -1/6 + z/120 - z^2/5040 + z^3/362880,
//     truncation below 2^-88 |r|;
//   cos r = 1 - z/2 + z^2 Pc(z),  Pc = 1/24 - z/720 + z^2/40320,
//     truncation below 2^-85.
// The products of the leading parts, B rh and A z/2, are kept exactly as
// a double and its error, and z as zh + zl; the tails r z Ps and z^2 Pc
// are plain doubles (each within 2^-50 of itself, and at most 2^-15.3 |r|
// and 2^-29.8). Every sine lies at least sin(pi/256) from 0 for j not a
// multiple of 128, where |S| <= 2 |value| and |C r| <= |value|; for j a
// multiple of 128, S = 0 and C = +-1 exactly (the cosines alike, with j 64
// more). Adding up the roundings (the tail of sin r 2^-65.2, the sums of
// the small terms 2^-67, the products with the tail 2^-68, the table
// 2^-105, the reduction 2^-99), hi + lo lies within 2^-64 |value| of the
// value. Against 113-bit sines and cosines of 1.3 x 10^8 angles
// (bench/exact_sine_cosine_check.cpp) the largest error seen is 2^-65.9.
//
// The guard. Whenever the value lies d spacings from the nearest rounding
// midpoint, every double but the correctly rounded one is at least
// 1/2 + d spacings away, so a library whose error stays below 1/2 + g
// spacings returns the correctly rounded double whenever d > g. The
// evaluation adds at most 2^-10 spacings of its own (2^-64 |value| over
// spacings of at least 2^-54 |value|). kSineCosineGuard gives the
// library's error as measured and the margin kept.

#define OSKEL_AVX512 __attribute__((target("avx512f")))
#define OSKEL_INLINE inline __attribute__((always_inline))

// sin(i pi/128) for i = 0 .. 255: the nearest double, then the nearest
// double to the rest (from 300-bit values; 0 and +-1 exact).
alignas(64) constexpr double kSinHi[256] = {
    0x0.0p+0, 0x1.92155f7a3667ep-6, 0x1.91f65f10dd814p-5, 0x1.2d52092ce19f6p-4,
    0x1.917a6bc29b42cp-4, 0x1.f564e56a9730ep-4, 0x1.2c8106e8e613ap-3, 0x1.5e214448b3fc6p-3,
    0x1.8f8b83c69a60bp-3, 0x1.c0b826a7e4f63p-3, 0x1.f19f97b215f1bp-3, 0x1.111d262b1f677p-2,
    0x1.294062ed59f06p-2, 0x1.4135c94176601p-2, 0x1.58f9a75ab1fddp-2, 0x1.7088530fa459fp-2,
    0x1.87de2a6aea963p-2, 0x1.9ef7943a8ed8ap-2, 0x1.b5d1009e15cc0p-2, 0x1.cc66e9931c45ep-2,
    0x1.e2b5d3806f63bp-2, 0x1.f8ba4dbf89abap-2, 0x1.073879922ffeep-1, 0x1.11eb3541b4b23p-1,
    0x1.1c73b39ae68c8p-1, 0x1.26d054cdd12dfp-1, 0x1.30ff7fce17035p-1, 0x1.3affa292050b9p-1,
    0x1.44cf325091dd6p-1, 0x1.4e6cabbe3e5e9p-1, 0x1.57d69348ceca0p-1, 0x1.610b7551d2cdfp-1,
    0x1.6a09e667f3bcdp-1, 0x1.72d0837efff96p-1, 0x1.7b5df226aafafp-1, 0x1.83b0e0bff976ep-1,
    0x1.8bc806b151741p-1, 0x1.93a22499263fbp-1, 0x1.9b3e047f38741p-1, 0x1.a29a7a0462782p-1,
    0x1.a9b66290ea1a3p-1, 0x1.b090a58150200p-1, 0x1.b728345196e3ep-1, 0x1.bd7c0ac6f952ap-1,
    0x1.c38b2f180bdb1p-1, 0x1.c954b213411f5p-1, 0x1.ced7af43cc773p-1, 0x1.d4134d14dc93ap-1,
    0x1.d906bcf328d46p-1, 0x1.ddb13b6ccc23cp-1, 0x1.e212104f686e5p-1, 0x1.e6288ec48e112p-1,
    0x1.e9f4156c62ddap-1, 0x1.ed740e7684963p-1, 0x1.f0a7efb9230d7p-1, 0x1.f38f3ac64e589p-1,
    0x1.f6297cff75cb0p-1, 0x1.f8764fa714ba9p-1, 0x1.fa7557f08a517p-1, 0x1.fc26470e19fd3p-1,
    0x1.fd88da3d12526p-1, 0x1.fe9cdad01883ap-1, 0x1.ff621e3796d7ep-1, 0x1.ffd886084cd0dp-1,
    0x1.0000000000000p+0, 0x1.ffd886084cd0dp-1, 0x1.ff621e3796d7ep-1, 0x1.fe9cdad01883ap-1,
    0x1.fd88da3d12526p-1, 0x1.fc26470e19fd3p-1, 0x1.fa7557f08a517p-1, 0x1.f8764fa714ba9p-1,
    0x1.f6297cff75cb0p-1, 0x1.f38f3ac64e589p-1, 0x1.f0a7efb9230d7p-1, 0x1.ed740e7684963p-1,
    0x1.e9f4156c62ddap-1, 0x1.e6288ec48e112p-1, 0x1.e212104f686e5p-1, 0x1.ddb13b6ccc23cp-1,
    0x1.d906bcf328d46p-1, 0x1.d4134d14dc93ap-1, 0x1.ced7af43cc773p-1, 0x1.c954b213411f5p-1,
    0x1.c38b2f180bdb1p-1, 0x1.bd7c0ac6f952ap-1, 0x1.b728345196e3ep-1, 0x1.b090a58150200p-1,
    0x1.a9b66290ea1a3p-1, 0x1.a29a7a0462782p-1, 0x1.9b3e047f38741p-1, 0x1.93a22499263fbp-1,
    0x1.8bc806b151741p-1, 0x1.83b0e0bff976ep-1, 0x1.7b5df226aafafp-1, 0x1.72d0837efff96p-1,
    0x1.6a09e667f3bcdp-1, 0x1.610b7551d2cdfp-1, 0x1.57d69348ceca0p-1, 0x1.4e6cabbe3e5e9p-1,
    0x1.44cf325091dd6p-1, 0x1.3affa292050b9p-1, 0x1.30ff7fce17035p-1, 0x1.26d054cdd12dfp-1,
    0x1.1c73b39ae68c8p-1, 0x1.11eb3541b4b23p-1, 0x1.073879922ffeep-1, 0x1.f8ba4dbf89abap-2,
    0x1.e2b5d3806f63bp-2, 0x1.cc66e9931c45ep-2, 0x1.b5d1009e15cc0p-2, 0x1.9ef7943a8ed8ap-2,
    0x1.87de2a6aea963p-2, 0x1.7088530fa459fp-2, 0x1.58f9a75ab1fddp-2, 0x1.4135c94176601p-2,
    0x1.294062ed59f06p-2, 0x1.111d262b1f677p-2, 0x1.f19f97b215f1bp-3, 0x1.c0b826a7e4f63p-3,
    0x1.8f8b83c69a60bp-3, 0x1.5e214448b3fc6p-3, 0x1.2c8106e8e613ap-3, 0x1.f564e56a9730ep-4,
    0x1.917a6bc29b42cp-4, 0x1.2d52092ce19f6p-4, 0x1.91f65f10dd814p-5, 0x1.92155f7a3667ep-6,
    0x0.0p+0, -0x1.92155f7a3667ep-6, -0x1.91f65f10dd814p-5, -0x1.2d52092ce19f6p-4,
    -0x1.917a6bc29b42cp-4, -0x1.f564e56a9730ep-4, -0x1.2c8106e8e613ap-3, -0x1.5e214448b3fc6p-3,
    -0x1.8f8b83c69a60bp-3, -0x1.c0b826a7e4f63p-3, -0x1.f19f97b215f1bp-3, -0x1.111d262b1f677p-2,
    -0x1.294062ed59f06p-2, -0x1.4135c94176601p-2, -0x1.58f9a75ab1fddp-2, -0x1.7088530fa459fp-2,
    -0x1.87de2a6aea963p-2, -0x1.9ef7943a8ed8ap-2, -0x1.b5d1009e15cc0p-2, -0x1.cc66e9931c45ep-2,
    -0x1.e2b5d3806f63bp-2, -0x1.f8ba4dbf89abap-2, -0x1.073879922ffeep-1, -0x1.11eb3541b4b23p-1,
    -0x1.1c73b39ae68c8p-1, -0x1.26d054cdd12dfp-1, -0x1.30ff7fce17035p-1, -0x1.3affa292050b9p-1,
    -0x1.44cf325091dd6p-1, -0x1.4e6cabbe3e5e9p-1, -0x1.57d69348ceca0p-1, -0x1.610b7551d2cdfp-1,
    -0x1.6a09e667f3bcdp-1, -0x1.72d0837efff96p-1, -0x1.7b5df226aafafp-1, -0x1.83b0e0bff976ep-1,
    -0x1.8bc806b151741p-1, -0x1.93a22499263fbp-1, -0x1.9b3e047f38741p-1, -0x1.a29a7a0462782p-1,
    -0x1.a9b66290ea1a3p-1, -0x1.b090a58150200p-1, -0x1.b728345196e3ep-1, -0x1.bd7c0ac6f952ap-1,
    -0x1.c38b2f180bdb1p-1, -0x1.c954b213411f5p-1, -0x1.ced7af43cc773p-1, -0x1.d4134d14dc93ap-1,
    -0x1.d906bcf328d46p-1, -0x1.ddb13b6ccc23cp-1, -0x1.e212104f686e5p-1, -0x1.e6288ec48e112p-1,
    -0x1.e9f4156c62ddap-1, -0x1.ed740e7684963p-1, -0x1.f0a7efb9230d7p-1, -0x1.f38f3ac64e589p-1,
    -0x1.f6297cff75cb0p-1, -0x1.f8764fa714ba9p-1, -0x1.fa7557f08a517p-1, -0x1.fc26470e19fd3p-1,
    -0x1.fd88da3d12526p-1, -0x1.fe9cdad01883ap-1, -0x1.ff621e3796d7ep-1, -0x1.ffd886084cd0dp-1,
    -0x1.0000000000000p+0, -0x1.ffd886084cd0dp-1, -0x1.ff621e3796d7ep-1, -0x1.fe9cdad01883ap-1,
    -0x1.fd88da3d12526p-1, -0x1.fc26470e19fd3p-1, -0x1.fa7557f08a517p-1, -0x1.f8764fa714ba9p-1,
    -0x1.f6297cff75cb0p-1, -0x1.f38f3ac64e589p-1, -0x1.f0a7efb9230d7p-1, -0x1.ed740e7684963p-1,
    -0x1.e9f4156c62ddap-1, -0x1.e6288ec48e112p-1, -0x1.e212104f686e5p-1, -0x1.ddb13b6ccc23cp-1,
    -0x1.d906bcf328d46p-1, -0x1.d4134d14dc93ap-1, -0x1.ced7af43cc773p-1, -0x1.c954b213411f5p-1,
    -0x1.c38b2f180bdb1p-1, -0x1.bd7c0ac6f952ap-1, -0x1.b728345196e3ep-1, -0x1.b090a58150200p-1,
    -0x1.a9b66290ea1a3p-1, -0x1.a29a7a0462782p-1, -0x1.9b3e047f38741p-1, -0x1.93a22499263fbp-1,
    -0x1.8bc806b151741p-1, -0x1.83b0e0bff976ep-1, -0x1.7b5df226aafafp-1, -0x1.72d0837efff96p-1,
    -0x1.6a09e667f3bcdp-1, -0x1.610b7551d2cdfp-1, -0x1.57d69348ceca0p-1, -0x1.4e6cabbe3e5e9p-1,
    -0x1.44cf325091dd6p-1, -0x1.3affa292050b9p-1, -0x1.30ff7fce17035p-1, -0x1.26d054cdd12dfp-1,
    -0x1.1c73b39ae68c8p-1, -0x1.11eb3541b4b23p-1, -0x1.073879922ffeep-1, -0x1.f8ba4dbf89abap-2,
    -0x1.e2b5d3806f63bp-2, -0x1.cc66e9931c45ep-2, -0x1.b5d1009e15cc0p-2, -0x1.9ef7943a8ed8ap-2,
    -0x1.87de2a6aea963p-2, -0x1.7088530fa459fp-2, -0x1.58f9a75ab1fddp-2, -0x1.4135c94176601p-2,
    -0x1.294062ed59f06p-2, -0x1.111d262b1f677p-2, -0x1.f19f97b215f1bp-3, -0x1.c0b826a7e4f63p-3,
    -0x1.8f8b83c69a60bp-3, -0x1.5e214448b3fc6p-3, -0x1.2c8106e8e613ap-3, -0x1.f564e56a9730ep-4,
    -0x1.917a6bc29b42cp-4, -0x1.2d52092ce19f6p-4, -0x1.91f65f10dd814p-5, -0x1.92155f7a3667ep-6
};
alignas(64) constexpr double kSinLo[256] = {
    0x0.0p+0, -0x1.b1d63091a0130p-64, -0x1.912bd0d569a90p-61, -0x1.9a088a8bf6b2cp-59,
    -0x1.e2718d26ed688p-60, 0x1.a2704729ae56dp-59, 0x1.13000a89a11e0p-58, 0x1.531ff779ddac6p-57,
    -0x1.26d19b9ff8d82p-57, -0x1.af1439e521935p-62, -0x1.42deef11da2c4p-57, 0x1.824c20ab7aa9ap-56,
    -0x1.5d28da2c4612dp-56, 0x1.0c97c4afa2518p-56, -0x1.efdc0d58cf620p-62, -0x1.44b19e0864c5dp-56,
    -0x1.72cedd3d5a610p-57, 0x1.6da81290bdbabp-57, 0x1.5b362cb974183p-57, 0x1.6850e59c37f8fp-58,
    0x1.e0d891d3c6841p-58, -0x1.2ec1fc1b776b8p-60, -0x1.a5a014347406cp-55, -0x1.ef23b69abe4f1p-55,
    0x1.b25dd267f6600p-55, -0x1.5da743ef3770cp-55, -0x1.efcc626f74a6fp-57, 0x1.e3e25e3954964p-56,
    0x1.8076a2cfdc6b3p-57, 0x1.3c293edceb327p-57, -0x1.75720992bfbb2p-55, -0x1.251b352ff2a37p-56,
    -0x1.bdd3413b26456p-55, 0x1.0d4ef0f1d915cp-55, -0x1.0f537acdf0ad7p-56, -0x1.6f420f8ea3475p-56,
    -0x1.2c5e12ed1336dp-55, 0x1.3d419a920df0bp-55, -0x1.30ee286712474p-55, -0x1.128bb015df175p-56,
    0x1.9f630e8b6dac8p-60, -0x1.926da300ffccep-55, -0x1.bc69f324e6d61p-55, -0x1.825a732ac700ap-55,
    -0x1.6e0b1757c8d07p-56, -0x1.2fb761e946603p-58, -0x1.e7b6bb5ab58aep-58, -0x1.4ef5295d25af2p-55,
    0x1.457e610231ac2p-56, 0x1.83c37c6107db3p-55, -0x1.014c76c126527p-55, -0x1.16b56f2847754p-57,
    0x1.760b1e2e3f81ep-55, 0x1.e82c791f59cc2p-56, 0x1.52c7adc6b4989p-56, -0x1.d7bafb51f72e6p-56,
    0x1.562172a361fd3p-56, 0x1.ab256778ffcb6p-56, -0x1.7a0a8ca13571fp-55, 0x1.1ec8668ecaceep-55,
    -0x1.87df6378811c7p-55, 0x1.521ecd0c67e35p-57, -0x1.c57bc2e24aa15p-57, -0x1.1354d4556e4cbp-55,
    0x0.0p+0, -0x1.1354d4556e4cbp-55, -0x1.c57bc2e24aa15p-57, 0x1.521ecd0c67e35p-57,
    -0x1.87df6378811c7p-55, 0x1.1ec8668ecaceep-55, -0x1.7a0a8ca13571fp-55, 0x1.ab256778ffcb6p-56,
    0x1.562172a361fd3p-56, -0x1.d7bafb51f72e6p-56, 0x1.52c7adc6b4989p-56, 0x1.e82c791f59cc2p-56,
    0x1.760b1e2e3f81ep-55, -0x1.16b56f2847754p-57, -0x1.014c76c126527p-55, 0x1.83c37c6107db3p-55,
    0x1.457e610231ac2p-56, -0x1.4ef5295d25af2p-55, -0x1.e7b6bb5ab58aep-58, -0x1.2fb761e946603p-58,
    -0x1.6e0b1757c8d07p-56, -0x1.825a732ac700ap-55, -0x1.bc69f324e6d61p-55, -0x1.926da300ffccep-55,
    0x1.9f630e8b6dac8p-60, -0x1.128bb015df175p-56, -0x1.30ee286712474p-55, 0x1.3d419a920df0bp-55,
    -0x1.2c5e12ed1336dp-55, -0x1.6f420f8ea3475p-56, -0x1.0f537acdf0ad7p-56, 0x1.0d4ef0f1d915cp-55,
    -0x1.bdd3413b26456p-55, -0x1.251b352ff2a37p-56, -0x1.75720992bfbb2p-55, 0x1.3c293edceb327p-57,
    0x1.8076a2cfdc6b3p-57, 0x1.e3e25e3954964p-56, -0x1.efcc626f74a6fp-57, -0x1.5da743ef3770cp-55,
    0x1.b25dd267f6600p-55, -0x1.ef23b69abe4f1p-55, -0x1.a5a014347406cp-55, -0x1.2ec1fc1b776b8p-60,
    0x1.e0d891d3c6841p-58, 0x1.6850e59c37f8fp-58, 0x1.5b362cb974183p-57, 0x1.6da81290bdbabp-57,
    -0x1.72cedd3d5a610p-57, -0x1.44b19e0864c5dp-56, -0x1.efdc0d58cf620p-62, 0x1.0c97c4afa2518p-56,
    -0x1.5d28da2c4612dp-56, 0x1.824c20ab7aa9ap-56, -0x1.42deef11da2c4p-57, -0x1.af1439e521935p-62,
    -0x1.26d19b9ff8d82p-57, 0x1.531ff779ddac6p-57, 0x1.13000a89a11e0p-58, 0x1.a2704729ae56dp-59,
    -0x1.e2718d26ed688p-60, -0x1.9a088a8bf6b2cp-59, -0x1.912bd0d569a90p-61, -0x1.b1d63091a0130p-64,
    0x0.0p+0, 0x1.b1d63091a0130p-64, 0x1.912bd0d569a90p-61, 0x1.9a088a8bf6b2cp-59,
    0x1.e2718d26ed688p-60, -0x1.a2704729ae56dp-59, -0x1.13000a89a11e0p-58, -0x1.531ff779ddac6p-57,
    0x1.26d19b9ff8d82p-57, 0x1.af1439e521935p-62, 0x1.42deef11da2c4p-57, -0x1.824c20ab7aa9ap-56,
    0x1.5d28da2c4612dp-56, -0x1.0c97c4afa2518p-56, 0x1.efdc0d58cf620p-62, 0x1.44b19e0864c5dp-56,
    0x1.72cedd3d5a610p-57, -0x1.6da81290bdbabp-57, -0x1.5b362cb974183p-57, -0x1.6850e59c37f8fp-58,
    -0x1.e0d891d3c6841p-58, 0x1.2ec1fc1b776b8p-60, 0x1.a5a014347406cp-55, 0x1.ef23b69abe4f1p-55,
    -0x1.b25dd267f6600p-55, 0x1.5da743ef3770cp-55, 0x1.efcc626f74a6fp-57, -0x1.e3e25e3954964p-56,
    -0x1.8076a2cfdc6b3p-57, -0x1.3c293edceb327p-57, 0x1.75720992bfbb2p-55, 0x1.251b352ff2a37p-56,
    0x1.bdd3413b26456p-55, -0x1.0d4ef0f1d915cp-55, 0x1.0f537acdf0ad7p-56, 0x1.6f420f8ea3475p-56,
    0x1.2c5e12ed1336dp-55, -0x1.3d419a920df0bp-55, 0x1.30ee286712474p-55, 0x1.128bb015df175p-56,
    -0x1.9f630e8b6dac8p-60, 0x1.926da300ffccep-55, 0x1.bc69f324e6d61p-55, 0x1.825a732ac700ap-55,
    0x1.6e0b1757c8d07p-56, 0x1.2fb761e946603p-58, 0x1.e7b6bb5ab58aep-58, 0x1.4ef5295d25af2p-55,
    -0x1.457e610231ac2p-56, -0x1.83c37c6107db3p-55, 0x1.014c76c126527p-55, 0x1.16b56f2847754p-57,
    -0x1.760b1e2e3f81ep-55, -0x1.e82c791f59cc2p-56, -0x1.52c7adc6b4989p-56, 0x1.d7bafb51f72e6p-56,
    -0x1.562172a361fd3p-56, -0x1.ab256778ffcb6p-56, 0x1.7a0a8ca13571fp-55, -0x1.1ec8668ecaceep-55,
    0x1.87df6378811c7p-55, -0x1.521ecd0c67e35p-57, 0x1.c57bc2e24aa15p-57, 0x1.1354d4556e4cbp-55,
    0x0.0p+0, 0x1.1354d4556e4cbp-55, 0x1.c57bc2e24aa15p-57, -0x1.521ecd0c67e35p-57,
    0x1.87df6378811c7p-55, -0x1.1ec8668ecaceep-55, 0x1.7a0a8ca13571fp-55, -0x1.ab256778ffcb6p-56,
    -0x1.562172a361fd3p-56, 0x1.d7bafb51f72e6p-56, -0x1.52c7adc6b4989p-56, -0x1.e82c791f59cc2p-56,
    -0x1.760b1e2e3f81ep-55, 0x1.16b56f2847754p-57, 0x1.014c76c126527p-55, -0x1.83c37c6107db3p-55,
    -0x1.457e610231ac2p-56, 0x1.4ef5295d25af2p-55, 0x1.e7b6bb5ab58aep-58, 0x1.2fb761e946603p-58,
    0x1.6e0b1757c8d07p-56, 0x1.825a732ac700ap-55, 0x1.bc69f324e6d61p-55, 0x1.926da300ffccep-55,
    -0x1.9f630e8b6dac8p-60, 0x1.128bb015df175p-56, 0x1.30ee286712474p-55, -0x1.3d419a920df0bp-55,
    0x1.2c5e12ed1336dp-55, 0x1.6f420f8ea3475p-56, 0x1.0f537acdf0ad7p-56, -0x1.0d4ef0f1d915cp-55,
    0x1.bdd3413b26456p-55, 0x1.251b352ff2a37p-56, 0x1.75720992bfbb2p-55, -0x1.3c293edceb327p-57,
    -0x1.8076a2cfdc6b3p-57, -0x1.e3e25e3954964p-56, 0x1.efcc626f74a6fp-57, 0x1.5da743ef3770cp-55,
    -0x1.b25dd267f6600p-55, 0x1.ef23b69abe4f1p-55, 0x1.a5a014347406cp-55, 0x1.2ec1fc1b776b8p-60,
    -0x1.e0d891d3c6841p-58, -0x1.6850e59c37f8fp-58, -0x1.5b362cb974183p-57, -0x1.6da81290bdbabp-57,
    0x1.72cedd3d5a610p-57, 0x1.44b19e0864c5dp-56, 0x1.efdc0d58cf620p-62, -0x1.0c97c4afa2518p-56,
    0x1.5d28da2c4612dp-56, -0x1.824c20ab7aa9ap-56, 0x1.42deef11da2c4p-57, 0x1.af1439e521935p-62,
    0x1.26d19b9ff8d82p-57, -0x1.531ff779ddac6p-57, -0x1.13000a89a11e0p-58, -0x1.a2704729ae56dp-59,
    0x1.e2718d26ed688p-60, 0x1.9a088a8bf6b2cp-59, 0x1.912bd0d569a90p-61, 0x1.b1d63091a0130p-64
};

// pi/128 = kPiStep1 + kPiStep2 + kPiStep3 within 2^-170.
constexpr double kPiStep1 = 0x1.921fb54442d18p-6;
constexpr double kPiStep2 = 0x1.1a62633145c07p-60;
constexpr double kPiStep3 = -0x1.f1976b7ed8fbcp-116;
constexpr double kStepsPerRadian = 0x1.45f306dc9c883p+5;  // 128/pi
// Adding 1.5 2^52 rounds to an integer held in the low bits of the sum.
constexpr double kRoundingShift = 0x1.8p52;
constexpr double kLargestAngle = 0x1p30;
constexpr double kSmallestRemainder = 0x1p-30;

struct Expanded {
    __m512d sin_hi, sin_lo, cos_hi, cos_lo;
    __mmask8 sin_proven, cos_proven;
};

OSKEL_AVX512 OSKEL_INLINE void Two_Sum(__m512d a, __m512d b, __m512d* sum, __m512d* error) {
    const __m512d s = _mm512_add_pd(a, b);
    const __m512d bb = _mm512_sub_pd(s, a);
    *error = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
    *sum = s;
}

// For |a| >= |b| or a = 0.
OSKEL_AVX512 OSKEL_INLINE void Fast_Two_Sum(__m512d a, __m512d b, __m512d* sum, __m512d* error) {
    const __m512d s = _mm512_add_pd(a, b);
    *error = _mm512_sub_pd(b, _mm512_sub_pd(s, a));
    *sum = s;
}

// (Ah + Al) cos r + (Bh + Bl) sin r as hi + lo, from r = rh + rl,
// z = zh + zl, the tail qs = r z Ps(z) and the tail qc = z^2 Pc(z).
OSKEL_AVX512 OSKEL_INLINE void Combine(__m512d ah, __m512d al, __m512d bh, __m512d bl, __m512d rh, __m512d rl,
                                       __m512d zh, __m512d zl, __m512d qs, __m512d qc, __m512d* hi, __m512d* lo) {
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d minus_half_z = _mm512_mul_pd(zh, _mm512_set1_pd(-0.5));
    const __m512d p1 = _mm512_mul_pd(bh, rh);
    const __m512d e1 = _mm512_fmsub_pd(bh, rh, p1);
    const __m512d p2 = _mm512_mul_pd(ah, minus_half_z);
    const __m512d e2 = _mm512_fmsub_pd(ah, minus_half_z, p2);
    // Unless A = 0, |A| >= sin(pi/128) > 0.0245 while |B rh| < 0.0123 and
    // |A z/2| < 0.0001, so each sum's first term is the larger one.
    __m512d s1, t1, s2, t2;
    Fast_Two_Sum(ah, p1, &s1, &t1);
    Fast_Two_Sum(s1, p2, &s2, &t2);
    __m512d small = _mm512_add_pd(_mm512_add_pd(t1, t2), _mm512_add_pd(e1, e2));
    small = _mm512_add_pd(small, al);
    small = _mm512_add_pd(small, _mm512_fmadd_pd(bh, rl, _mm512_mul_pd(bl, rh)));
    small = _mm512_sub_pd(small, _mm512_mul_pd(half, _mm512_fmadd_pd(ah, zl, _mm512_mul_pd(al, zh))));
    __m512d tail = _mm512_fmadd_pd(bh, qs, small);
    tail = _mm512_fmadd_pd(ah, qc, tail);
    Fast_Two_Sum(s2, tail, hi, lo);
}

OSKEL_AVX512 OSKEL_INLINE Expanded Evaluate(__m512d x) {
    const __m512d shifted = _mm512_fmadd_pd(x, _mm512_set1_pd(kStepsPerRadian), _mm512_set1_pd(kRoundingShift));
    const __m512d j = _mm512_sub_pd(shifted, _mm512_set1_pd(kRoundingShift));
    const __m512i mask_255 = _mm512_set1_epi64(255);
    const __m512i index = _mm512_and_si512(_mm512_castpd_si512(shifted), mask_255);
    const __m512i cos_index = _mm512_and_si512(_mm512_add_epi64(index, _mm512_set1_epi64(64)), mask_255);

    const __m512d t = _mm512_fnmadd_pd(j, _mm512_set1_pd(kPiStep1), x);
    const __m512d p2 = _mm512_mul_pd(j, _mm512_set1_pd(kPiStep2));
    const __m512d e2 = _mm512_fmsub_pd(j, _mm512_set1_pd(kPiStep2), p2);
    const __m512d p3 = _mm512_mul_pd(j, _mm512_set1_pd(kPiStep3));
    __m512d s, s_error;
    Two_Sum(t, _mm512_sub_pd(_mm512_setzero_pd(), p2), &s, &s_error);
    __m512d rh, rl;
    Two_Sum(s, _mm512_sub_pd(_mm512_sub_pd(s_error, e2), p3), &rh, &rl);

    const __m512d zh = _mm512_mul_pd(rh, rh);
    const __m512d zl = _mm512_fmadd_pd(_mm512_add_pd(rh, rh), rl, _mm512_fmsub_pd(rh, rh, zh));
    __m512d ps = _mm512_fmadd_pd(zh, _mm512_set1_pd(0x1.71de3a556c734p-19), _mm512_set1_pd(-0x1.a01a01a01a01ap-13));
    ps = _mm512_fmadd_pd(zh, ps, _mm512_set1_pd(0x1.1111111111111p-7));
    ps = _mm512_fmadd_pd(zh, ps, _mm512_set1_pd(-0x1.5555555555555p-3));
    const __m512d qs = _mm512_mul_pd(_mm512_mul_pd(rh, zh), ps);
    __m512d pc = _mm512_fmadd_pd(zh, _mm512_set1_pd(0x1.a01a01a01a01ap-16), _mm512_set1_pd(-0x1.6c16c16c16c17p-10));
    pc = _mm512_fmadd_pd(zh, pc, _mm512_set1_pd(0x1.5555555555555p-5));
    const __m512d qc = _mm512_mul_pd(_mm512_mul_pd(zh, zh), pc);

    const __m512d zero = _mm512_setzero_pd();
    const __m512d sh = _mm512_mask_i64gather_pd(zero, 0xff, index, kSinHi, 8);
    const __m512d sl = _mm512_mask_i64gather_pd(zero, 0xff, index, kSinLo, 8);
    const __m512d ch = _mm512_mask_i64gather_pd(zero, 0xff, cos_index, kSinHi, 8);
    const __m512d cl = _mm512_mask_i64gather_pd(zero, 0xff, cos_index, kSinLo, 8);

    Expanded out;
    Combine(sh, sl, ch, cl, rh, rl, zh, zl, qs, qc, &out.sin_hi, &out.sin_lo);
    Combine(ch, cl, _mm512_sub_pd(zero, sh), _mm512_sub_pd(zero, sl), rh, rl, zh, zl, qs, qc, &out.cos_hi,
            &out.cos_lo);
    // A tiny remainder leaves the value tiny only next to a multiple of
    // pi (the sine) or of pi plus pi/2 (the cosine).
    const __mmask8 in_range = _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(kLargestAngle), _CMP_LE_OQ);
    const __mmask8 remainder_large =
        _mm512_cmp_pd_mask(_mm512_abs_pd(rh), _mm512_set1_pd(kSmallestRemainder), _CMP_GE_OQ);
    const __m512i half_turn = _mm512_and_si512(index, _mm512_set1_epi64(127));
    out.sin_proven = in_range & (remainder_large | _mm512_test_epi64_mask(half_turn, half_turn));
    out.cos_proven = in_range & (remainder_large | _mm512_cmpneq_epi64_mask(half_turn, _mm512_set1_epi64(64)));
    return out;
}

// The lanes whose hi + lo lies farther than kSineCosineGuard spacings from
// every rounding midpoint, hi being normal. Exact: the spacing is a power
// of two read from hi's exponent (the smaller one below a power of two),
// the threshold a power of two times a short constant, the test one
// comparison.
OSKEL_AVX512 OSKEL_INLINE __mmask8 Clear_Of_Midpoints(__m512d hi, __m512d lo) {
    const __m512i bits = _mm512_castpd_si512(hi);
    const __m512d power = _mm512_castsi512_pd(_mm512_and_si512(bits, _mm512_set1_epi64(0x7ff0000000000000)));
    const __mmask8 on_power = _mm512_testn_epi64_mask(bits, _mm512_set1_epi64(0x000fffffffffffff));
    const __m512d scale = _mm512_mask_blend_pd(on_power, _mm512_set1_pd((0.5 - kSineCosineGuard) * 0x1p-52),
                                               _mm512_set1_pd((0.5 - kSineCosineGuard) * 0x1p-53));
    return _mm512_cmp_pd_mask(_mm512_abs_pd(lo), _mm512_mul_pd(power, scale), _CMP_LT_OQ);
}

// The vectors of a run of at most kRun angles are evaluated first, the
// indices of the values left to the library gathered on the way, and then
// those are called for one after the other: no branch per lane, and the
// library's code runs in one stretch.
constexpr int64_t kRun = 256;

OSKEL_AVX512 void Sine_Cosine_Avx512(int64_t n, const double* angles, double* sines, double* cosines) {
    alignas(64) int64_t sin_left[kRun], cos_left[kRun];
    const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    int64_t k = 0;
    while (k + 8 <= n) {
        const int64_t run_end = k + std::min(kRun, (n - k) & ~int64_t{7});
        int64_t sin_count = 0, cos_count = 0;
        for (; k < run_end; k += 8) {
            const __m512d x = _mm512_loadu_pd(angles + k);
            const Expanded e = Evaluate(x);
            const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
            // sin(+-0) = +-0 and cos(+-0) = 1 exactly.
            const __mmask8 sin_ok = (e.sin_proven & Clear_Of_Midpoints(e.sin_hi, e.sin_lo)) | zero;
            const __mmask8 cos_ok = (e.cos_proven & Clear_Of_Midpoints(e.cos_hi, e.cos_lo)) | zero;
            _mm512_storeu_pd(sines + k, _mm512_mask_blend_pd(zero, e.sin_hi, x));
            _mm512_storeu_pd(cosines + k, _mm512_mask_blend_pd(zero, e.cos_hi, _mm512_set1_pd(1.0)));
            const __m512i indices = _mm512_add_epi64(lanes, _mm512_set1_epi64(k));
            const __mmask8 sin_bad = static_cast<__mmask8>(~sin_ok), cos_bad = static_cast<__mmask8>(~cos_ok);
            _mm512_mask_compressstoreu_epi64(sin_left + sin_count, sin_bad, indices);
            _mm512_mask_compressstoreu_epi64(cos_left + cos_count, cos_bad, indices);
            sin_count += __builtin_popcount(sin_bad);
            cos_count += __builtin_popcount(cos_bad);
        }
        for (int64_t i = 0; i < sin_count; ++i) sines[sin_left[i]] = std::sin(angles[sin_left[i]]);
        for (int64_t i = 0; i < cos_count; ++i) cosines[cos_left[i]] = std::cos(angles[cos_left[i]]);
    }
    Sine_Cosine_Scalar(k, n, angles, sines, cosines);
}

OSKEL_AVX512 void Sine_Cosine_Expanded_Avx512(int64_t n, const double* angles, double* sin_hi, double* sin_lo,
                                              double* cos_hi, double* cos_lo, uint8_t* proven) {
    for (int64_t k = 0; k + 8 <= n; k += 8) {
        const Expanded e = Evaluate(_mm512_loadu_pd(angles + k));
        _mm512_storeu_pd(sin_hi + k, e.sin_hi);
        _mm512_storeu_pd(sin_lo + k, e.sin_lo);
        _mm512_storeu_pd(cos_hi + k, e.cos_hi);
        _mm512_storeu_pd(cos_lo + k, e.cos_lo);
        for (int lane = 0; lane < 8; ++lane) {
            proven[k + lane] = static_cast<uint8_t>(((e.sin_proven >> lane) & 1) | (((e.cos_proven >> lane) & 1) << 1));
        }
    }
}

#endif  // OSKEL_EXACT_SINE_COSINE_VECTOR

}  // namespace

void Sine_Cosine(int64_t n, const double* angles, double* sines, double* cosines) {
#if OSKEL_EXACT_SINE_COSINE_VECTOR
    if (Cpu_Has_Avx512f()) {
        Sine_Cosine_Avx512(n, angles, sines, cosines);
        return;
    }
#endif
    Sine_Cosine_Scalar(0, n, angles, sines, cosines);
}

bool Sine_Cosine_Expanded(int64_t n, const double* angles, double* sin_hi, double* sin_lo, double* cos_hi,
                          double* cos_lo, uint8_t* proven) {
#if OSKEL_EXACT_SINE_COSINE_VECTOR
    if (Cpu_Has_Avx512f()) {
        Sine_Cosine_Expanded_Avx512(n, angles, sin_hi, sin_lo, cos_hi, cos_lo, proven);
        return true;
    }
#endif
    (void)n, (void)angles, (void)sin_hi, (void)sin_lo, (void)cos_hi, (void)cos_lo, (void)proven;
    return false;
}

}  // namespace oskel
