#include "brevast/sample_quantisation.h"

#include <atomic>
#include <cmath>

#include "brevast/waveform_statistics.h"
#include "signal_library/offset_binary.h"
#include "support/range_runner.h"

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

int32_t Quantise_Sample_Pairs(const double* i_values, const double* q_values, int32_t* i_codes, int32_t* q_codes,
                              int32_t n, double peak, int32_t bits, Range_Runner* runner) {
    if (bits < 1 || bits > 31) return 1;
    const double divisor = peak + POWER_EPSILON;
    const double top = std::pow(2.0, bits) - 1.0;
    std::atomic<bool> refused{false};
    Parallel_For(runner, n, 65536, [&](int64_t begin, int64_t end) {
        bool outside = false;
        for (int64_t k = begin; k < end; ++k) {
            i_codes[k] = Quantised_Code(i_values[k], divisor, top, &outside);
            q_codes[k] = Quantised_Code(q_values[k], divisor, top, &outside);
        }
        if (outside) refused.store(true, std::memory_order_relaxed);
    });
    return refused.load() ? 1 : 0;
}

}  // namespace oskel
