// Checked conversions and sizes. Every real-to-integer conversion goes
// through Truncate_To_Int32 or Truncate_To_Int64; every byte count derived from
// outside input goes through the Checked_ helpers before it is allocated.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace oskel {

// Truncates v toward zero into *out. Returns false, leaving *out alone,
// when v is NaN or its truncation lies outside the signed 32-bit range.
inline bool Truncate_To_Int32(double v, int32_t* out) {
    const double t = std::trunc(v);
    // Both bounds are exact in binary64; the comparisons are false for NaN.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
    *out = static_cast<int32_t>(t);
    return true;
}

// Truncates v toward zero into *out. Returns false, leaving *out alone,
// when v is NaN or its truncation lies outside -bound ... bound, where
// bound (at most 2^53) is exact as a real.
inline bool Truncate_To_Int64(double v, int64_t bound, int64_t* out) {
    const double t = std::trunc(v);
    const double limit = static_cast<double>(bound);
    if (!(t >= -limit && t <= limit)) return false;
    *out = static_cast<int64_t>(t);
    return true;
}

inline bool Checked_Mul(size_t a, size_t b, size_t* out) { return !__builtin_mul_overflow(a, b, out); }
inline bool Checked_Add(size_t a, size_t b, size_t* out) { return !__builtin_add_overflow(a, b, out); }

inline bool Checked_Mul_Int32(int32_t a, int32_t b, int32_t* out) { return !__builtin_mul_overflow(a, b, out); }
inline bool Checked_Add_Int32(int32_t a, int32_t b, int32_t* out) { return !__builtin_add_overflow(a, b, out); }

}  // namespace oskel
