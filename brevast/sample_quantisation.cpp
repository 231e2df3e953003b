#include "brevast/sample_quantisation.h"

#include "brevast/waveform_statistics.h"
#include "signal_library/offset_binary.h"

namespace oskel {

int32_t Quantise_Samples(double* values, int32_t* codes, int32_t n, double peak, int32_t bits) {
    // Wider codes would not fit the signed 32-bit code array.
    if (bits < 1 || bits > 31) return 1;
    const double divisor = peak + POWER_EPSILON;
    for (int32_t k = 0; k < n; ++k) {
        values[k] = values[k] / divisor;
        if (!(values[k] >= -1.0 && values[k] <= 1.0)) return 1;
    }
    Unit_Range_To_Codes(values, codes, n, bits);
    return 0;
}

}  // namespace oskel
