// The sine and cosine of many angles, each value bit for bit what the C
// library's std::sin and std::cos return for it. Where this C library's
// error is known (the GNU C library on x86-64 Linux) and the processor has
// AVX-512 (or AVX2 and FMA), the values are evaluated eight (four) at a
// time to well beyond double precision; whenever that evaluation shows the correctly rounded double,
// which the library must then return too, it is taken, and every other
// angle goes to std::sin / std::cos. Elsewhere every angle goes to them.
// No state, no threads.
#pragma once

#include <cstdint>

namespace oskel {

// sines[k] = std::sin(angles[k]) and cosines[k] = std::cos(angles[k]) for
// k < n, bit for bit, for every double (NaN and infinities included).
void Sine_Cosine(int64_t n, const double* angles, double* sines, double* cosines);

// The forms of Sine_Cosine: the library's functions alone, and the vector
// forms of each width. Sine_Cosine takes the widest this machine has.
enum class Sine_Cosine_Kernel { Scalar, Avx2, Avx512 };

// Sine_Cosine in the given form; false, writing nothing, where this
// machine or C library lacks it.
bool Sine_Cosine_With(Sine_Cosine_Kernel kernel, int64_t n, const double* angles, double* sines, double* cosines);

// The evaluation behind a vector form, for its checks: sin(angles[k]) is
// sin_hi[k] + sin_lo[k] within 2^-64 of its value, sin_hi[k] being the
// double nearest to sin_hi[k] + sin_lo[k], wherever bit 0 of proven[k] is
// set (cosines alike, bit 1). The bit is clear for the values that
// Sine_Cosine hands to the C library (or, for a zero, answers itself):
// NaN, infinities, |angle| > 2^30, and angles within 2^-30 of a multiple
// of pi (the sine) or of pi plus pi/2 (the cosine), 0 included. n must be
// a multiple of 8. Returns false, writing nothing, where this machine or
// C library lacks the form (or it is the scalar one).
bool Sine_Cosine_Expanded(Sine_Cosine_Kernel kernel, int64_t n, const double* angles, double* sin_hi,
                          double* sin_lo, double* cos_hi, double* cos_lo, uint8_t* proven);

// Sine_Cosine takes the evaluated double only when the value lies farther
// than this from every rounding midpoint, in units of the spacing of
// doubles there (the derivation is in exact_sine_cosine.cpp). Measured on
// the GNU C library 2.36 (x86-64, its FMA forms of sin and cos) over
// 6 x 10^9 values (bench/exact_sine_cosine_check.cpp): where it rounds
// the other way, the value lies at most 0.0156 spacings from the midpoint
// (its error at most 0.5156 ulp), about alike in every binade of the angle
// from 2^-2 to 2^30. The guard, 0.0625, is four times that plus the
// evaluation's own 2^-10; it hands about 12.5 % of the values to the
// library.
inline constexpr double kSineCosineGuard = 0x1p-4;

}  // namespace oskel
