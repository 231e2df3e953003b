// Gaussian noise and its scaling to a level in dB below a signal or below a
// set of carrier levels (on the carrier frame of carrier_combination.h). The
// uniform generator keeps one shared state per library (module state:
// callers serialise the routines that draw from it). Statuses: 0, or the number of the first failed check,
// made before any array is touched.
#pragma once

#include <cstdint>

#include "signal_library/carrier_combination.h"

namespace oskel {

// A uniform deviate in (0, 1), at most 0.99999988, from the minimal
// standard generator with a shuffle table. A negative seed re-initialises
// the generator from its magnitude (taken modulo 2^31 - 1, 0 read as 1); a
// seed of 0 re-initialises it as 1 does. The first draw initialises it even
// from a positive seed, and then as from 1: seeds 12345 and -1 give the same
// first deviate. Later positive seeds carry the sequence on.
double Uniform_Deviate(int32_t* seed);

// Two independent standard normal deviates (polar method).
void Gaussian_Pair(double* first, double* second, int32_t* seed);

// I[i], Q[i] from one pair per index. 1: count outside 24 .. 4194304.
int32_t Fill_Gaussian_Noise(int32_t count, int32_t* seed, double* i_values, double* q_values);

// out = noise x 10^(-ratio_db / 20) x (rms_signal / rms_noise) x (factor / divisor).
// 1: count outside 24 .. 4194304; 2: ratio_db outside -3 .. 80 or NaN;
// 3: factor outside 1 .. 2 or NaN; 4: divisor outside 1 .. 8192;
// 5: the noise has no power (its RMS is 0 or not finite), nothing written.
int32_t Scale_Noise_To_Signal(int32_t count, const double* signal_i, const double* signal_q, const double* noise_i,
                              const double* noise_q, double ratio_db, double factor, int32_t divisor, double* out_i,
                              double* out_q);

// Scales the noise to factor x sqrt(sum levels^2) x 10^(-ratio_db / 20) RMS.
// 1: count not 1536000; 2: level count outside 1 .. 4; 3: ratio_db outside
// -3 .. 80 or NaN; 4: factor outside 1 .. 2 or NaN; 5: the noise has no power.
int32_t Scale_Noise_To_Carriers(int32_t count, const double* noise_i, const double* noise_q, int32_t level_count,
                                const double* levels, double ratio_db, double factor, double* out_i, double* out_q);

// The generator's state, for tests: the carried value (0 before the first draw).
int32_t Uniform_Carried_Value();

}  // namespace oskel
