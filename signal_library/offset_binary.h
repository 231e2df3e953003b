// The last step of both quantisers: values already in -1 .. 1 become
// offset-binary codes over 0 .. 2^bits - 1.
#pragma once

#include <cmath>
#include <cstdint>

namespace oskel {

// In three passes over all values: + 1, x 0.5, x (2^bits - 1); each code is
// the result truncated toward zero, and values keeps the results. bits
// lies in 1 .. 31 and every value in -1 .. 1, so every code fits.
inline void Unit_Range_To_Codes(double* values, int32_t* codes, int32_t n, int32_t bits) {
    const double top = std::pow(2.0, bits) - 1.0;
    for (int32_t k = 0; k < n; ++k) values[k] += 1.0;
    for (int32_t k = 0; k < n; ++k) values[k] *= 0.5;
    for (int32_t k = 0; k < n; ++k) {
        values[k] *= top;
        codes[k] = static_cast<int32_t>(values[k]);
    }
}

}  // namespace oskel
