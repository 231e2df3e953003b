// Conversion of reals to the offset-binary integer codes of the tagged
// waveform file.
#pragma once

#include <cstdint>

#include "support/range_runner.h"

namespace oskel {

// Code width of the output file.
inline constexpr int32_t QUANT_BITS = 14;

// code[k] = trunc((value[k] / (peak + 1e-12) + 1) * 0.5 * (2^bits - 1)), so
// -peak maps to 0 and +peak just below the top code. values is overwritten
// with the scaled values before truncation. Returns 1, writing no code, when a scaled value
// lies outside -1 .. 1 or is NaN (the values up to it are already scaled),
// or when bits lies outside 1 .. 31 (nothing changed); 0 otherwise.
int32_t Quantise_Samples(double* values, int32_t* codes, int32_t n, double peak, int32_t bits);

// The steps of Quantise_Samples for one value: divided by divisor (peak +
// 1e-12), + 1, x 0.5, x top (2^bits - 1), truncated. A scaled value
// outside -1 .. 1 or NaN sets *outside and gives code 0.
inline int32_t Quantised_Code(double value, double divisor, double top, bool* outside) {
    double v = value / divisor;
    const bool in_range = v >= -1.0 && v <= 1.0;
    *outside = *outside || !in_range;
    v += 1.0;
    v *= 0.5;
    v *= top;
    return in_range ? static_cast<int32_t>(v) : 0;
}

// The tagged file's records of samples [begin, end) (8 bytes each: the
// in-phase code, then the quadrature code, little-endian) into records +
// 8 begin, each code by Quantised_Code on divisor and top. records may lie
// over the bytes of i_values (record k over i_values[k]). True when a
// value is outside (the records are then of no use). vector: the widest
// vector form the processor has, with the same bytes; else one at a time.
bool Quantise_Records(const double* i_values, const double* q_values, int64_t begin, int64_t end, double divisor,
                      double top, unsigned char* records, bool vector = true);

// Quantise_Records of the tagged file's QUANT_BITS codes on one full
// scale for both components (the larger of their peak magnitudes), as
// Quantise_Samples makes them on that peak.
bool Quantise_Tagged_Records(const double* i_values, const double* q_values, int64_t begin, int64_t end,
                             double full_scale, unsigned char* records);

// Quantise_Samples of both components on one peak, in one pass (over the
// runner's threads when one is given) and leaving the values as they are: the same
// codes and status (1 for a value either call refuses, the codes then of
// no use).
int32_t Quantise_Sample_Pairs(const double* i_values, const double* q_values, int32_t* i_codes, int32_t* q_codes,
                              int32_t n, double peak, int32_t bits, Range_Runner* runner = nullptr);

}  // namespace oskel
