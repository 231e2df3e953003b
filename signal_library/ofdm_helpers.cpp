/*
 * Provides steps of OFDM symbol building: carrier values go onto frequency bins, a block gets its
 * cyclic prefix, and block edges are tapered. Each routine finishes its checks before its first
 * write and keeps no state between calls. The two placement routines share Check_Placement and
 * Bin_Of, so both follow the same index rules; bins they do not address keep their old contents,
 * and a caller wanting zeros there must clear them first.
 */
#include "signal_library/ofdm_helpers.h"

#include <cmath>
#include <numbers>

namespace oskel {

namespace {

int32_t Check_Placement(int32_t count, const int32_t* indices, int32_t subcarriers, int32_t oversampling) {
    if (subcarriers < 32 || subcarriers > 1024) return 1;
    if (count < 1 || count > subcarriers) return 2;
    if (oversampling < 4 || oversampling > 128) return 3;
    // At most 1024 * 128 = 131072, so the product fits in 32 bits.
    const int32_t bins = subcarriers * oversampling;
    for (int32_t i = 0; i < count; ++i) {
        if (indices[i] < -bins || indices[i] >= bins) return 4;
    }
    return 0;
}

// With 256 bins, index -1 goes to bin 255 and -256 to bin 0. Index 0 shares that bin, and the
// later entry in the list wins.
int32_t Bin_Of(int32_t index, int32_t bins) { return index >= 0 ? index : bins + index; }

}  // namespace

int32_t Place_On_Bins(int32_t count, const double* values_re, const double* values_im, const int32_t* indices,
                      int32_t subcarriers, int32_t oversampling, double* spectrum_re, double* spectrum_im) {
    const int32_t status = Check_Placement(count, indices, subcarriers, oversampling);
    if (status != 0) return status;
    const int32_t bins = subcarriers * oversampling;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = Bin_Of(indices[i], bins);
        spectrum_re[b] = values_re[i];
        spectrum_im[b] = values_im[i];
    }
    return 0;
}

int32_t Place_Integers_On_Bins(int32_t count, const int32_t* values, const int32_t* indices, int32_t subcarriers,
                               int32_t oversampling, double* spectrum) {
    const int32_t status = Check_Placement(count, indices, subcarriers, oversampling);
    if (status != 0) return status;
    const int32_t bins = subcarriers * oversampling;
    for (int32_t i = 0; i < count; ++i) spectrum[Bin_Of(indices[i], bins)] = static_cast<double>(values[i]);
    return 0;
}

int32_t Add_Cyclic_Prefix(int32_t block_length, int32_t prefix_length, const double* in, double* out) {
    if (block_length < 128) return 1;
    if (prefix_length < 32 || prefix_length > block_length) return 2;
    // Backwards, so that working in place never overwrites a sample
    // before it is copied.
    // Indices in 64 bits: N + G may exceed the 32-bit range.
    const int64_t n = block_length;
    const int64_t g = prefix_length;
    for (int64_t i = n - 1; i >= 0; --i) out[g + i] = in[i];
    // Reads from out, because in place the block has already moved: with N = 128 and G = 32,
    // out[128 .. 159] holds its last 32 samples.
    for (int64_t i = 0; i < g; ++i) out[i] = out[n + i];
    return 0;
}

int32_t Window_Block_Edges(int32_t block_length, int32_t ramp_length, const double* in, double* out) {
    if (block_length < 128) return 1;
    if (ramp_length < 1 || ramp_length >= block_length) return 2;
    if (ramp_length == 1) {
        if (out != in) {
            for (int32_t i = 0; i < block_length; ++i) out[i] = in[i];
        }
        return 0;
    }
    // The ramp is shorter than the block, so the two tapered ends never overlap.
    const int32_t half = ramp_length / 2;
    // The weight starts at 0.5 at the outermost sample, not at 0; for L = 4 it is 0.5, then about
    // 0.854, and the untouched middle follows at 1.
    auto weight = [ramp_length](int32_t d) {
        const double s = std::sin((std::numbers::pi / 2.0) * (static_cast<double>(d) / ramp_length + 0.5));
        return s * s;
    };
    for (int32_t i = 0; i < half; ++i) out[i] = weight(i) * in[i];
    for (int32_t i = half; i < block_length - half; ++i) out[i] = in[i];
    for (int32_t i = block_length - half; i < block_length; ++i) out[i] = weight(block_length - 1 - i) * in[i];
    return 0;
}

}  // namespace oskel
