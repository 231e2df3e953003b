// Adds a delayed, frequency-shifted and gain-scaled copy of an I/Q signal
// into accumulator arrays, carrying the carrier phase from call to call.
#pragma once

#include <cstdint>

namespace oskel {

// acc[i] += x[(i - delay) mod count] * e^{j(2 pi freq / fs * i + phase)} * 10^(gain_db / 20)
// for i in 0 .. count-1; *phase then receives the phase for the next block,
// reduced by whole turns toward zero. The accumulators must not overlap the
// input. Statuses: 1 count < 1; 2 delay outside 0 .. count; 3 fs not above 0
// (or NaN). A rejected call writes nothing.
int32_t Accumulate_Shifted_Carrier(int32_t count, const double* in_i, const double* in_q, double* acc_i, double* acc_q,
                                   double freq, int32_t delay, double gain_db, double fs, double* phase);

}  // namespace oskel
