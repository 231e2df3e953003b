// In-place frequency rotations of an I/Q waveform. Sample n is turned by
// the angle (2 pi f / fs) n, computed afresh for every sample so no error
// builds up along the waveform. Frequencies in Hz.
#pragma once

#include <cstdint>

namespace oskel {

// I + jQ times e^{+j theta}: a positive f moves the spectrum up. Always 0.
int32_t Shift_Frequency(int32_t n, double* i_values, double* q_values, double f, double fs);

// The real part of the same product into i_values; q_values becomes 0.0.
// Always 0.
int32_t Convert_To_IF(int32_t n, double* i_values, double* q_values, double f, double fs);

}  // namespace oskel
