// The multi-carrier planner in 64-bit arithmetic: the same search as the
// export Oskel_MultiCarr_Assist_Tool, for numbers that leave its 32-bit
// range (LTE and NR rates and lengths). C++ interface for the oskel tool
// and the Python module.
//
// Lengths, counts, multipliers and their products are 64-bit integers
// bounded by 2^53 (about 9.0e15), the largest range in which a real holds
// every whole number, so the steps that pass them through reals stay exact.
// Sampling frequencies are reals; in rate mode 2 each must be a whole number
// of Hz not above 2^53, and so must their least common multiple. Wherever
// the export gives a plan (ASSIST_OK or ASSIST_FALLBACK), this planner gives
// the same plan.
#pragma once

#include <cstdint>
#include <string>

#include "oskel/error.hpp"
#include "oskel/ondrel.h"

namespace oskel::api {

struct Plan_Request {
    double base_sampling_freq = 0.0;    // Hz; the working rate in rate mode 1
    double second_sampling_freq = 0.0;  // Hz; rate mode 2 only
    double carrier_spacing = 0.0;       // Hz; the plan holds whole periods of it
    double max_output_freq = 0.0;       // Hz; at least twice the working rate
    double min_output_freq = 0.0;       // Hz; rule 1
    int64_t base_length = 0;            // samples at base_sampling_freq, 1 ... 2^53
    int64_t max_length = 0;             // samples at the working rate: limit on the base length there
    int32_t output_freq_rule = 0;       // 0 highest not above max, 1 lowest not below min
    int32_t rate_mode = 1;              // 1 one rate, 2 the least common multiple of two
};

struct Plan {
    int32_t status = 0;                 // ASSIST_OK, or ASSIST_FALLBACK when no candidate met the rule
    double output_sampling_freq = 0.0;  // Hz
    double freq_resolution = 0.0;       // Hz: output_sampling_freq / total_length
    int64_t total_length = 0;           // samples at output_sampling_freq
    int64_t block_count = 0;            // base blocks in the plan
    int64_t interpolation_factor = 0;   // output_sampling_freq / base_sampling_freq, truncated
};

// Plans a multi-carrier waveform. On success *plan holds the plan (its
// status says whether it is the fallback). Fails with Bad_Setting when no
// plan exists, its status the ASSIST_ value the export would give for the
// same numbers (ASSIST_OUT_OF_RANGE only beyond 2^53, ASSIST_NO_RECORD for
// a null plan), and but for those two a problem naming the Plan_Request
// fields concerned; *plan is then untouched.
Error Plan_Multicarrier(const Plan_Request& request, Plan* plan);

// One sentence for an ASSIST_ status of the export or the planner.
std::string Describe_Assist_Status(int32_t status);

}  // namespace oskel::api
