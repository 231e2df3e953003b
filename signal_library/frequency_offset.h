// Frequency offset of a baseband I/Q signal by a phasor that turns by a
// fixed step per sample, or by a step that swings sinusoidally (FM). Output
// arrays may be the input arrays. Statuses: 0, or the number of the first
// failed check, made before any array is touched.
#pragma once

#include <cstdint>

namespace oskel {

// out[i] = in[i] e^{-j sign 2 pi freq i / fs}: sign +1 moves the spectrum
// down by freq, -1 up. 1: count outside 24 .. 4194304; 2: fs not in
// (0, 2e8] (or NaN); 3: sign neither +1 nor -1.
int32_t Offset_Frequency(int32_t count, const double* in_i, const double* in_q, double freq, double fs, int32_t sign,
                         double* out_i, double* out_q);

// As Offset_Frequency, with the phase 2 pi freq i / fs + (deviation /
// mod_freq) sin(2 pi mod_freq i / fs): the instantaneous frequency swings by
// +-deviation. 4: mod_freq is 0 or NaN.
int32_t Offset_Frequency_With_FM(int32_t count, const double* in_i, const double* in_q, double freq, double fs,
                                 int32_t sign, double deviation, double mod_freq, double* out_i, double* out_q);

}  // namespace oskel
