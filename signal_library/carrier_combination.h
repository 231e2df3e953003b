// The fixed-frame combination of up to four carriers: each carrier is a
// copy of one input, delayed by a fifth of the frame per step and shifted up
// by 5 MHz per step, added into accumulator arrays that are never cleared.
#pragma once

#include <cstdint>

namespace oskel {

// The one frame length that the fixed-frame routines accept, in samples,
// and the sampling frequency they assume for it, in Hz.
inline constexpr int32_t CARRIER_FRAME_LENGTH = 1536000;
inline constexpr double CARRIER_FRAME_RATE = 153600000.0;

// Adds the input, delayed by delay_select fifths of the frame and shifted
// up by freq_select x 5 MHz at 153.6 MHz, into the accumulators, which must
// not overlap the input. 1: count not 1536000; 2: delay_select outside 0..3;
// 3: freq_select outside 0..3; 4: exactly one of the two selectors is 0.
int32_t Combine_Carrier(int32_t count, const double* in_i, const double* in_q, int32_t delay_select,
                        int32_t freq_select, double* acc_i, double* acc_q);

}  // namespace oskel
