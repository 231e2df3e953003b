// In-place frequency rotations of an I/Q waveform. Sample n is turned by
// the angle (2 pi f / fs) n, computed afresh for every sample so no error
// builds up along the waveform. Frequencies in Hz. Each routine runs on
// the caller alone unless a runner is given (the exports give none).
#pragma once

#include <cstdint>

#include "support/range_runner.h"

namespace oskel {

// I + jQ times e^{+j theta}: a positive f moves the spectrum up. Always 0.
int32_t Shift_Frequency(int32_t n, double* i_values, double* q_values, double f, double fs,
                        Range_Runner* runner = nullptr);

// Shift_Frequency by f that also keeps the cosine and sine of each
// sample's angle in cos_kept and sin_kept (n reals each). Always 0.
int32_t Shift_Frequency_Keeping(int32_t n, double* i_values, double* q_values, double f, double fs, double* cos_kept,
                                double* sin_kept, Range_Runner* runner = nullptr);

// Only the values that Shift_Frequency_Keeping keeps: the cosine and sine
// of each sample's angle for a shift by f, the arrays to turn left alone
// (Turn turns a sample by them). Always 0.
int32_t Keep_Shift_Angles(int32_t n, double f, double fs, double* cos_kept, double* sin_kept,
                          Range_Runner* runner = nullptr);
// The values of Keep_Shift_Angles for samples [first, first + count) only,
// into cos_kept + first and sin_kept + first.
void Keep_Shift_Angles_Of(int64_t first, int64_t count, double f, double fs, double* cos_kept, double* sin_kept);

// Shift_Frequency by -f after Shift_Frequency_Keeping by f, from the kept
// values instead of the angles: sample n's angle is then exactly the
// negation of the kept one, and the library's cosine is even and its sine
// odd, so the bytes are those of Shift_Frequency by -f. Always 0.
int32_t Shift_Frequency_Back(int32_t n, double* i_values, double* q_values, const double* cos_kept,
                             const double* sin_kept, Range_Runner* runner = nullptr);

// One sample of Shift_Frequency: i + jq turned by the angle whose cosine
// is u and sine s.
inline void Turn(double u, double s, double* i, double* q) {
    const double turned_i = *i * u - *q * s;
    const double turned_q = *q * u + *i * s;
    *i = turned_i;
    *q = turned_q;
}

// One sample of Shift_Frequency_Back: i + jq turned by the negation of the
// kept angle, whose cosine is u and sine s.
inline void Turn_Back(double u, double s, double* i, double* q) {
    const double turned_i = *i * u + *q * s;
    const double turned_q = *q * u - *i * s;
    *i = turned_i;
    *q = turned_q;
}

// The real part of the same product into i_values; q_values becomes 0.0.
// Always 0.
int32_t Convert_To_IF(int32_t n, double* i_values, double* q_values, double f, double fs,
                      Range_Runner* runner = nullptr);

}  // namespace oskel
