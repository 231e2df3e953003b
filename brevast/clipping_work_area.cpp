/*
 * Sizes the one block a clipping job works in, places typed pointers over it and fills filter
 * taps. The gain region comes first and the filter region starts at its end, rounded up to 8
 * bytes. The layout functions allocate nothing and store no state, so calling them again with the
 * same block and n gives the same pointers. The byte count and both layouts must change together.
 */
#include "brevast/clipping_work_area.h"

#include <cstdint>

#include "signal_library/pulse_shaping.h"
#include "support/checked_arithmetic.h"

namespace oskel {

// For n = 3 the gain reals take 65545 x 8 = 524360 bytes, the filter reals 200 x 8 = 1600, the
// indices 12 and the padding 4, which makes 525976. On overflow *bytes is left untouched.
bool Work_Area_Bytes(size_t n, size_t* bytes) {
    size_t reals = 0, gain = 0, filter = 0, index = 0, total = 0;
    // gain region 3n + 65536 reals, filter region 3n + 191 reals, n indices.
    if (!Checked_Mul(n, 3, &reals) || !Checked_Add(reals, GAIN_TABLE_SIZE, &gain) ||
        !Checked_Add(reals, CLIP_FILTER_TAPS, &filter) || !Checked_Mul(gain, 8, &gain) ||
        !Checked_Mul(filter, 8, &filter) || !Checked_Mul(n, 4, &index) || !Checked_Add(gain, filter, &total) ||
        !Checked_Add(total, index, &total) || !Checked_Add(total, n % 2 == 1 ? 4 : 0, &total)) {
        return false;
    }
    *bytes = total;
    return true;
}

// The 4-byte indices come last so that the doubles before them stay aligned, given a block aligned
// to 8. With odd n, end is then 4 bytes past an 8-byte boundary.
Gain_Region Layout_Gain_Region(void* block, int32_t n) {
    const size_t count = static_cast<size_t>(n);
    Gain_Region r{};
    r.envelope_scratch = static_cast<double*>(block);
    r.phase = r.envelope_scratch + count;
    r.gain_table = r.phase + count;
    r.position = r.gain_table + GAIN_TABLE_SIZE;
    r.gain_index = reinterpret_cast<int32_t*>(r.position + count);
    r.end = reinterpret_cast<unsigned char*>(r.gain_index + count);
    return r;
}

Filter_Region Layout_Filter_Region(void* region_start, int32_t n) {
    const size_t count = static_cast<size_t>(n);
    auto address = reinterpret_cast<uintptr_t>(region_start);
    // Adding 7 and clearing the low three bits moves an address ending in 0xC up by 4 and leaves
    // an aligned one as it is.
    address = (address + 7u) & ~static_cast<uintptr_t>(7u);
    Filter_Region r{};
    r.envelope = reinterpret_cast<double*>(address);
    r.clipped = r.envelope + count;
    r.filtered = r.clipped + count;
    r.taps = r.filtered + count;
    r.end = reinterpret_cast<unsigned char*>(r.taps + CLIP_FILTER_TAPS);
    return r;
}

// Recomputes both layouts to find the taps, so n must be the value the block was sized for. The
// halving is integer division: a ratio of 5 gives 2 samples per symbol.
int32_t Design_Clipping_Filter(void* work_area, int32_t bandwidth_ratio, int32_t n) {
    const Gain_Region gain = Layout_Gain_Region(work_area, n);
    const Filter_Region filter = Layout_Filter_Region(gain.end, n);
    return Design_Raised_Cosine(CLIP_FILTER_TAPS, bandwidth_ratio / 2, CLIP_FILTER_ROLLOFF, filter.taps);
}

void Load_Fixed_Lowpass_Taps(double* taps) {
    // Rows of eight, taps 0 to 70 (the centre).
    // clang-format off
    static constexpr double kHalf[71] = {
        0.003178,  -0.003168, -0.002277, -0.001731, -0.001263, -0.000735, -0.000113, 0.000559,
        0.001182,  0.001634,  0.001802,  0.001618,  0.001075,  0.000243,  -0.000740, -0.001683,
        -0.002387, -0.002675, -0.002441, -0.001675, -0.000481, 0.000944,  0.002324,  0.003373,
        0.003834,  0.003554,  0.002513,  0.000848,  -0.001162, -0.003137, -0.004669, -0.005396,
        -0.005091, -0.003708, -0.001428, 0.001377,  0.004182,  0.006418,  0.007563,  0.007280,
        0.005474,  0.002353,  -0.001569, -0.005602, -0.008921, -0.010772, -0.010618, -0.008266,
        -0.003934, 0.001737,  0.007759,  0.012950,  0.016148,  0.016433,  0.013336,  0.006980,
        -0.001866, -0.011830, -0.021103, -0.027702, -0.029756, -0.025834, -0.015215, 0.001946,
        0.024549,  0.050651,  0.077676,  0.102748,  0.123066,  0.136295,  0.140885};
    // clang-format on
    for (int32_t k = 0; k <= 70; ++k) {
        taps[k] = kHalf[k];
        // Mirrors tap k about the centre: 0 pairs with 140, and at k = 70 both writes hit the same
        // element.
        taps[FIXED_LOWPASS_TAPS - 1 - k] = kHalf[k];
    }
}

}  // namespace oskel
