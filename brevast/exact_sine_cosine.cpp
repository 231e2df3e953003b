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

// Eight lanes.
namespace wide8 {

#define OSKEL_WIDE_ENTRY __attribute__((target("avx512f")))
#define OSKEL_WIDE OSKEL_WIDE_ENTRY inline __attribute__((always_inline))
using V = __m512d;
using I = __m512i;
constexpr int kLanes = 8;
constexpr unsigned kAllLanes = 0xff;

OSKEL_WIDE V Set(double a) { return _mm512_set1_pd(a); }
OSKEL_WIDE I Set_Int(int64_t a) { return _mm512_set1_epi64(a); }
OSKEL_WIDE V Zero() { return _mm512_setzero_pd(); }
OSKEL_WIDE V Load(const double* p) { return _mm512_loadu_pd(p); }
OSKEL_WIDE void Store(double* p, V a) { _mm512_storeu_pd(p, a); }
OSKEL_WIDE V Add(V a, V b) { return _mm512_add_pd(a, b); }
OSKEL_WIDE V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
OSKEL_WIDE V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
OSKEL_WIDE V Fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }    // a b + c
OSKEL_WIDE V Fms(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }    // a b - c
OSKEL_WIDE V Fnma(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }  // c - a b
OSKEL_WIDE V Abs(V a) { return _mm512_abs_pd(a); }
OSKEL_WIDE I As_Int(V a) { return _mm512_castpd_si512(a); }
OSKEL_WIDE V As_Double(I a) { return _mm512_castsi512_pd(a); }
OSKEL_WIDE I And_Int(I a, I b) { return _mm512_and_si512(a, b); }
OSKEL_WIDE I Add_Int(I a, I b) { return _mm512_add_epi64(a, b); }
OSKEL_WIDE V Gather(const double* table, I index) {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, index, table, 8);
}
OSKEL_WIDE unsigned Less(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
OSKEL_WIDE unsigned Less_Equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
OSKEL_WIDE unsigned Greater_Equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
OSKEL_WIDE unsigned Equal(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
OSKEL_WIDE unsigned Int_Equal(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
OSKEL_WIDE unsigned Int_Not_Equal(I a, I b) { return _mm512_cmpneq_epi64_mask(a, b); }
// b in the lanes of mask, a elsewhere.
OSKEL_WIDE V Select(unsigned mask, V a, V b) { return _mm512_mask_blend_pd(static_cast<__mmask8>(mask), a, b); }
// Appends k + lane for each lane of mask to list.
OSKEL_WIDE void Append_Lanes(unsigned mask, int64_t k, int64_t* list, int64_t* count) {
    const __m512i indices = _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(k));
    _mm512_mask_compressstoreu_epi64(list + *count, static_cast<__mmask8>(mask), indices);
    *count += __builtin_popcount(mask);
}

#include "brevast/exact_sine_cosine_kernel.inc"

#undef OSKEL_WIDE
#undef OSKEL_WIDE_ENTRY

}  // namespace wide8

// Four lanes.
namespace wide4 {

#define OSKEL_WIDE_ENTRY __attribute__((target("avx2,fma")))
#define OSKEL_WIDE OSKEL_WIDE_ENTRY inline __attribute__((always_inline))
using V = __m256d;
using I = __m256i;
constexpr int kLanes = 4;
constexpr unsigned kAllLanes = 0xf;

OSKEL_WIDE V Set(double a) { return _mm256_set1_pd(a); }
OSKEL_WIDE I Set_Int(int64_t a) { return _mm256_set1_epi64x(a); }
OSKEL_WIDE V Zero() { return _mm256_setzero_pd(); }
OSKEL_WIDE V Load(const double* p) { return _mm256_loadu_pd(p); }
OSKEL_WIDE void Store(double* p, V a) { _mm256_storeu_pd(p, a); }
OSKEL_WIDE V Add(V a, V b) { return _mm256_add_pd(a, b); }
OSKEL_WIDE V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
OSKEL_WIDE V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
OSKEL_WIDE V Fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
OSKEL_WIDE V Fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
OSKEL_WIDE V Fnma(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
OSKEL_WIDE V Abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
OSKEL_WIDE I As_Int(V a) { return _mm256_castpd_si256(a); }
OSKEL_WIDE V As_Double(I a) { return _mm256_castsi256_pd(a); }
OSKEL_WIDE I And_Int(I a, I b) { return _mm256_and_si256(a, b); }
OSKEL_WIDE I Add_Int(I a, I b) { return _mm256_add_epi64(a, b); }
OSKEL_WIDE V Gather(const double* table, I index) {
    return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}
OSKEL_WIDE unsigned Bits_Of(V mask) { return static_cast<unsigned>(_mm256_movemask_pd(mask)); }
OSKEL_WIDE unsigned Less(V a, V b) { return Bits_Of(_mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
OSKEL_WIDE unsigned Less_Equal(V a, V b) { return Bits_Of(_mm256_cmp_pd(a, b, _CMP_LE_OQ)); }
OSKEL_WIDE unsigned Greater_Equal(V a, V b) { return Bits_Of(_mm256_cmp_pd(a, b, _CMP_GE_OQ)); }
OSKEL_WIDE unsigned Equal(V a, V b) { return Bits_Of(_mm256_cmp_pd(a, b, _CMP_EQ_OQ)); }
OSKEL_WIDE unsigned Int_Equal(I a, I b) { return Bits_Of(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b))); }
OSKEL_WIDE unsigned Int_Not_Equal(I a, I b) { return ~Int_Equal(a, b) & kAllLanes; }
OSKEL_WIDE V Select(unsigned mask, V a, V b) {
    const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
    const __m256i chosen = _mm256_and_si256(_mm256_set1_epi64x(mask), lane_bits);
    return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(_mm256_cmpeq_epi64(chosen, lane_bits)));
}
// Without a branch per lane (each would be mispredicted often): every
// lane is written, and the count moves past the ones in mask.
OSKEL_WIDE void Append_Lanes(unsigned mask, int64_t k, int64_t* list, int64_t* count) {
    int64_t c = *count;
    for (int lane = 0; lane < kLanes; ++lane) {
        list[c] = k + lane;
        c += (mask >> lane) & 1;
    }
    *count = c;
}

#include "brevast/exact_sine_cosine_kernel.inc"

#undef OSKEL_WIDE
#undef OSKEL_WIDE_ENTRY

}  // namespace wide4

bool Cpu_Has_Avx2_And_Fma() {
    return Cpu_Has_Avx2() && __builtin_cpu_supports("fma");
}

#endif  // OSKEL_EXACT_SINE_COSINE_VECTOR

}  // namespace

bool Sine_Cosine_With(Sine_Cosine_Kernel kernel, int64_t n, const double* angles, double* sines, double* cosines) {
    switch (kernel) {
        case Sine_Cosine_Kernel::Scalar:
            Sine_Cosine_Scalar(0, n, angles, sines, cosines);
            return true;
#if OSKEL_EXACT_SINE_COSINE_VECTOR
        case Sine_Cosine_Kernel::Avx2:
            if (!Cpu_Has_Avx2_And_Fma()) return false;
            wide4::Run(n, angles, sines, cosines);
            return true;
        case Sine_Cosine_Kernel::Avx512:
            if (!Cpu_Has_Avx512f()) return false;
            wide8::Run(n, angles, sines, cosines);
            return true;
#endif
        default:
            return false;
    }
}

void Sine_Cosine(int64_t n, const double* angles, double* sines, double* cosines) {
#if OSKEL_EXACT_SINE_COSINE_VECTOR
    if (Cpu_Has_Avx512f()) {
        wide8::Run(n, angles, sines, cosines);
        return;
    }
    if (Cpu_Has_Avx2_And_Fma()) {
        wide4::Run(n, angles, sines, cosines);
        return;
    }
#endif
    Sine_Cosine_Scalar(0, n, angles, sines, cosines);
}

bool Sine_Cosine_Expanded(Sine_Cosine_Kernel kernel, int64_t n, const double* angles, double* sin_hi,
                          double* sin_lo, double* cos_hi, double* cos_lo, uint8_t* proven) {
#if OSKEL_EXACT_SINE_COSINE_VECTOR
    if (kernel == Sine_Cosine_Kernel::Avx512 && Cpu_Has_Avx512f()) {
        wide8::Run_Expanded(n, angles, sin_hi, sin_lo, cos_hi, cos_lo, proven);
        return true;
    }
    if (kernel == Sine_Cosine_Kernel::Avx2 && Cpu_Has_Avx2_And_Fma()) {
        wide4::Run_Expanded(n, angles, sin_hi, sin_lo, cos_hi, cos_lo, proven);
        return true;
    }
#endif
    (void)kernel, (void)n, (void)angles, (void)sin_hi, (void)sin_lo, (void)cos_hi, (void)cos_lo, (void)proven;
    return false;
}

}  // namespace oskel
