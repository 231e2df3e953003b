// Conversion of reals to the offset-binary integer codes of the tagged
// waveform file.
#pragma once

#include <cstdint>

namespace oskel {

// Code width of the output file.
inline constexpr int32_t QUANT_BITS = 14;

// code[k] = trunc((value[k] / (peak + 1e-12) + 1) * 0.5 * (2^bits - 1)), so
// -peak maps to 0 and +peak just below the top code. values is overwritten
// with the scaled values before truncation. Returns 1, writing no code, when a scaled value
// lies outside -1 .. 1 or is NaN (the values up to it are already scaled),
// or when bits lies outside 1 .. 31 (nothing changed); 0 otherwise.
int32_t Quantise_Samples(double* values, int32_t* codes, int32_t n, double peak, int32_t bits);

}  // namespace oskel
