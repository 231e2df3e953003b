// The multi-carrier planner in 64-bit arithmetic: the same search as the
// export Oskel_MultiCarr_Assist_Tool, for numbers that leave its 32-bit
// range (LTE and NR rates and lengths). C++ interface for the oskel tool
// and the Python module.
#pragma once

#include <cstdint>

#include "oskel/error.hpp"
#include "oskel/ondrel.h"

namespace oskel::api {

struct Plan_Request {
    double base_sampling_freq = 0.0;    // Hz
    double second_sampling_freq = 0.0;  // Hz; rate mode 2 only
    double carrier_spacing = 0.0;       // Hz
    double max_output_freq = 0.0;       // Hz
    double min_output_freq = 0.0;       // Hz; rule 1
    int64_t base_length = 0;            // samples, at least 1
    int64_t max_length = 0;             // samples
    int32_t output_freq_rule = 0;       // 0 highest not above max, 1 lowest not below min
    int32_t rate_mode = 1;              // 1 one rate, 2 the least common multiple of two
};

struct Plan {
    int32_t status = 0;  // ASSIST_OK or ASSIST_FALLBACK
    double output_sampling_freq = 0.0;  // Hz
    double freq_resolution = 0.0;       // Hz
    int64_t total_length = 0;
    int64_t block_count = 0;
    int64_t interpolation_factor = 0;
};

// Fails with Bad_Setting (status: the ASSIST_ value the export would give)
// when no plan exists.
Error Plan_Multicarrier(const Plan_Request& request, Plan* plan);

}  // namespace oskel::api
