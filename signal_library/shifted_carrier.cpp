/*
 * Mixes a circularly delayed I/Q block with a complex carrier and adds the scaled result to the
 * accumulators. The phase left in *phase lets the next block continue the carrier without a jump.
 */
#include "signal_library/shifted_carrier.h"

#include <cmath>
#include <cstdint>

#include "signal_library/phasor.h"

namespace oskel {

int32_t Accumulate_Shifted_Carrier(int32_t count, const double* in_i, const double* in_q, double* acc_i, double* acc_q,
                                   double freq, int32_t delay, double gain_db, double fs, double* phase) {
    if (count < 1) return 1;
    if (delay < 0 || delay > count) return 2;
    if (!(fs > 0.0)) return 3;
    const double amplitude = std::pow(10.0, gain_db / 20.0);
    const double step = TWO_PI * freq / fs;
    const double start = *phase;
    // A delay equal to the count is a whole period, the same as none.
    const int32_t shift = delay == count ? 0 : delay;
    for (int32_t i = 0; i < count; ++i) {
        // Reads circularly: with count 8 and shift 3, i = 1 takes sample 6 and i = 3 takes sample
        // 0.
        const int32_t m = i >= shift ? i - shift : i - shift + count;
        const double theta = step * i + start;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        acc_i[i] += (in_i[m] * c - in_q[m] * s) * amplitude;
        acc_q[i] += (in_q[m] * c + in_i[m] * s) * amplitude;
    }
    const double end = step * count + start;
    *phase = end - TWO_PI * std::trunc(end / TWO_PI);
    return 0;
}

}  // namespace oskel
