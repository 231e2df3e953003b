// Sample-rate and length search of the multi-carrier assist tool, in the
// export's signed 32-bit integers. Every real-to-integer step truncates
// toward zero and is range-checked, so extreme inputs are refused, never
// wrapped. The code is shared with the 64-bit planner (ondrel/plan_search.h).
#pragma once

#include <cstdint>

#include "ondrel/plan_search.h"
#include "oskel/ondrel.h"

namespace oskel {

// The search's work area of 32-bit candidates (allocated by the export).
using Candidate_Table = Candidate_Table_Of<int32_t>;

// Greatest common divisor; *g = 0 first. ASSIST_DEGENERATE (-20) when
// a < 1 or b < 1.
int32_t Compute_Gcd(int32_t a, int32_t b, int32_t* g);

// Least common multiple; *l = 0 first. ASSIST_RATE_NOT_POSITIVE (-10) when
// a < 1 or b < 1, ASSIST_OUT_OF_RANGE when the multiple exceeds the signed
// 32-bit range.
int32_t Compute_Lcm(int32_t a, int32_t b, int32_t* l);

// Least common multiple of two whole-number sampling frequencies (Hz).
// ASSIST_RATE_NOT_WHOLE: a value exceeds its truncation by more than 1e-12
// (or is NaN); ASSIST_RATE_NOT_POSITIVE: a value is zero or negative;
// ASSIST_OUT_OF_RANGE: a value or the multiple is beyond the signed 32-bit
// range. *fs is written only on ASSIST_OK.
int32_t Derive_Common_Sampling_Freq(double first, double second, double* fs);

// Chooses the output frequency D = r x fs and the block count B for a base
// block of base_length samples at fs. Returns ASSIST_OK (plan),
// ASSIST_FALLBACK (fallback plan), ASSIST_DEGENERATE (trunc(fs) or
// trunc(base_length x spacing) below 1), ASSIST_MAX_BELOW_TWICE (max_out
// below 2 fs), ASSIST_BAD_BASE_LENGTH (base_length < 1), ASSIST_BAD_RULE
// (rule not 0/1), ASSIST_SPACING_ABOVE_RATE (shortening needed with spacing
// above fs) or ASSIST_OUT_OF_RANGE. The three results are written only for
// ASSIST_OK and ASSIST_FALLBACK.
int32_t Search_Output_Plan(Candidate_Table* work, double fs, int32_t base_length, double spacing, double max_out,
                           double min_out, int32_t max_length, int32_t rule, double* out_frequency,
                           int32_t* out_multiplier, int32_t* out_block_count);

}  // namespace oskel
