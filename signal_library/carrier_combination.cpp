/*
 * Adds one carrier into the caller's accumulators: arguments are checked before anything is
 * written, two zero selectors give a plain addition, and otherwise a phasor stepped once per
 * sample rotates the cyclically delayed input.
 */
#include "signal_library/carrier_combination.h"

#include "signal_library/phasor.h"

namespace oskel {

int32_t Combine_Carrier(int32_t count, const double* in_i, const double* in_q, int32_t delay_select,
                        int32_t freq_select, double* acc_i, double* acc_q) {
    if (count != CARRIER_FRAME_LENGTH) return 1;
    if (delay_select < 0 || delay_select > 3) return 2;
    if (freq_select < 0 || freq_select > 3) return 3;
    if ((delay_select == 0) != (freq_select == 0)) return 4;
    if (delay_select == 0) {
        for (int32_t k = 0; k < count; ++k) {
            acc_i[k] += in_i[k];
            acc_q[k] += in_q[k];
        }
        return 0;
    }
    const int32_t delay = (count / 5) * delay_select;
    Phasor phasor(TWO_PI * (5000000.0 * freq_select) / CARRIER_FRAME_RATE);
    for (int32_t k = 0; k < count; ++k) {
        // Index 0 takes the phasor's start, 1; each later index one step more.
        if (k > 0) phasor.Advance();
        const double x = phasor.x();
        const double y = phasor.y();
        // The delay wraps around the frame: for delay_select 1 it is 307200, so k = 0 reads index
        // 1228800 and k = 307200 reads index 0.
        const int32_t m = k >= delay ? k - delay : k - delay + count;
        acc_i[k] += x * in_i[m] - y * in_q[m];
        acc_q[k] += y * in_i[m] + x * in_q[m];
    }
    return 0;
}

}  // namespace oskel
