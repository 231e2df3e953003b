// The clipping engine's work area: one block per job, carved into the gain
// region (envelope scratch, phase, gain table, envelope position, gain
// index) and the filter region (envelope, clipped envelope, filtered
// envelope, shaping taps), and the engine's band-limiting filter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskel {

inline constexpr int32_t CLIP_FILTER_TAPS = 191;
inline constexpr double CLIP_FILTER_ROLLOFF = 0.1;
inline constexpr int32_t GAIN_TABLE_SIZE = 65536;
inline constexpr int32_t FIXED_LOWPASS_TAPS = 141;

struct Gain_Region {
    double* envelope_scratch;  // N
    double* phase;             // N
    double* gain_table;        // GAIN_TABLE_SIZE
    double* position;          // N
    int32_t* gain_index;       // N
    unsigned char* end;        // just past the gain index
};

struct Filter_Region {
    double* envelope;  // N
    double* clipped;   // N
    double* filtered;  // N
    double* taps;      // CLIP_FILTER_TAPS
    unsigned char* end;
};

// Bytes of the work area for n samples: (3n + 65536) 8 + (3n + 191) 8 + 4n,
// plus 4 bytes of padding for odd n so that the filter region's reals stay
// 8-byte aligned. False when the size overflows.
bool Work_Area_Bytes(size_t n, size_t* bytes);

Gain_Region Layout_Gain_Region(void* block, int32_t n);
// Starts at region_start, rounded up to the next 8-byte boundary.
Filter_Region Layout_Filter_Region(void* region_start, int32_t n);

// Lays out both regions and designs the 191-tap raised cosine (roll-off 0.1,
// samples per symbol bandwidth_ratio / 2) into the shaping taps. Returns the
// design's status: 0, or 2 when bandwidth_ratio is 0 or 1 (no finite taps).
int32_t Design_Clipping_Filter(void* work_area, int32_t bandwidth_ratio, int32_t n);

// A fixed, symmetric 141-tap low-pass set (sum 0.994193) into taps.
void Load_Fixed_Lowpass_Taps(double* taps);

}  // namespace oskel
