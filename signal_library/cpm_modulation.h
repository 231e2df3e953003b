// Continuous-phase modulation: CPFSK and CPM with a shaped frequency
// pulse, built on the cyclic interpolator. Statuses: 0, the number of the
// first failed check, or -1 when a temporary block cannot be allocated.
#pragma once

#include <cstdint>

namespace oskel {

// Continuous-phase FSK of K frequency levels with modulation index h at S
// samples per symbol; *phase is the starting phase and receives the last.
// The phase advances from internal sample start (at 2 S per symbol); the
// samples before it hold the starting phase, so the signal begins as an
// unmodulated carrier there. 1: K outside 6..1048576; 2: S outside 4..128;
// 3: K S > 4194304; 4: h outside 0.1..2.0 or NaN; 5: start outside
// 0..2 K S - 1; -1: no memory.
int32_t Modulate_CPFSK(int32_t k_symbols, const double* x, double* phase, int32_t start, int32_t samples_per_symbol,
                       double modulation_index, double* out_i, double* out_q);

// CPM with the rectangle of one symbol convolved with B pulse taps.
// 1: K outside 6..1048576; 2: S outside 4..128; 3: B outside 4..5121 or
// B > 2 K S + 1; 4: K S > 4194304; 5: h outside 0.1..2.0 or NaN; -1.
int32_t Modulate_CPM(int32_t k_symbols, const double* x, double* phase, int32_t pulse_count, const double* pulse,
                     int32_t samples_per_symbol, double modulation_index, double* out_i, double* out_q);

// The CPM frequency signal at 2 S per symbol (2 K S reals), before the
// half-symbol delay. Checks as Modulate_CPM (h is checked, not used).
int32_t Shape_CPM_Frequency(int32_t k_symbols, const double* x, int32_t pulse_count, const double* pulse,
                            int32_t samples_per_symbol, double modulation_index, double* y);

}  // namespace oskel
