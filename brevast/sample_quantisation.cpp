#include "sample_quantisation.h"

#include <cmath>

#include "waveform_statistics.h"

namespace oskel {

int32_t Quantise_Samples(double* values, int32_t* codes, int32_t n, double peak, int32_t bits) {
    // Wider codes would not fit the signed 32-bit code array.
    if (bits < 1 || bits > 31) return 1;
    const double full = std::pow(2.0, bits);
    const double top = full - 1.0;
    const double divisor = peak + POWER_EPSILON;
    for (int32_t k = 0; k < n; ++k) {
        values[k] = values[k] / divisor;
        if (!(values[k] >= -1.0 && values[k] <= 1.0)) return 1;
    }
    for (int32_t k = 0; k < n; ++k) values[k] += 1.0;
    for (int32_t k = 0; k < n; ++k) values[k] *= 0.5;
    // Every value now lies in 0 .. 1, so its code fits without check.
    for (int32_t k = 0; k < n; ++k) {
        values[k] *= top;
        codes[k] = static_cast<int32_t>(values[k]);
    }
    return 0;
}

}  // namespace oskel
