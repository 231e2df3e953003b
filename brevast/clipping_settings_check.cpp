#include "brevast/clipping_settings_check.h"

#include <cmath>

namespace oskel {

uint32_t Check_Clipping_Settings(const Clipping_Settings& s, int32_t input_format, int32_t output_format) {
    uint32_t flags = 0;
    const bool filtering = s.Clip_Mode == 1;
    // Range tests are written as "inside" so that a NaN fails them; the
    // band tests are written as the condition that rejects, so NaN band
    // edges pass.
    if (filtering && !(s.Sampling_Freq <= 200000000.0)) flags |= CLIP_FLAG_SAMPLING_FREQ;
    if (!(s.Clip_Ratio >= 0.7 && s.Clip_Ratio <= 1.0)) flags |= CLIP_FLAG_CLIP_RATIO;
    if (filtering && s.Band_Lower > s.Band_Upper) flags |= CLIP_FLAG_BAND_ORDER;
    if (filtering && !(s.IF_Freq >= -100000000.0 && s.IF_Freq <= 100000000.0)) flags |= CLIP_FLAG_IF_FREQ;
    if (filtering && s.Bandwidth_Ratio == 0 && std::fabs(s.Band_Upper) < 1e-12 && std::fabs(s.Band_Lower) < 1e-12) {
        flags |= CLIP_FLAG_BAND_EDGES;
    }
    if (s.Clip_Mode != 0 && s.Clip_Mode != 1) flags |= CLIP_FLAG_CLIP_MODE;
    if (s.Marker1_Mode < 0 || s.Marker1_Mode > 2 || s.Marker2_Mode < 0 || s.Marker2_Mode > 2) {
        flags |= CLIP_FLAG_MARKER_MODE;
    }
    if (input_format != 0 && input_format != 1) flags |= CLIP_FLAG_INPUT_FORMAT;
    if (output_format != 0 && output_format != 1) flags |= CLIP_FLAG_OUTPUT_FORMAT;
    if (flags != 0) flags |= CLIP_FLAG_REJECTED;
    return flags;
}

}  // namespace oskel
