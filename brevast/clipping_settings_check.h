// Validation of a clipping job's record and format selectors.
#pragma once

#include <cstdint>

#include "oskel/brevast.h"

namespace oskel {

// Returns 0 when the job is valid, otherwise CLIP_FLAG_REJECTED with one
// CLIP_FLAG_ bit for every rejected item (all are collected).
uint32_t Check_Clipping_Settings(const Clipping_Settings& settings, int32_t input_format, int32_t output_format);

}  // namespace oskel
