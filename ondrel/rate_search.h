// Sample-rate and length search of the multi-carrier assist tool. All
// integers are signed 32-bit; every real-to-integer step truncates toward
// zero and is range-checked, so extreme inputs are refused, never wrapped.
#pragma once

#include <cstdint>

#include "oskel/ondrel.h"

namespace oskel {

inline constexpr int32_t MAX_CANDIDATES = 10;

// The search's candidate work area: three parallel arrays, one entry per
// candidate factor. The caller allocates it; the search fills it.
struct Candidate_Table {
    double frequency[MAX_CANDIDATES];
    int32_t multiplier[MAX_CANDIDATES];
    int32_t block_count[MAX_CANDIDATES];
};

// Greatest common divisor; *g = 0 first. -20 when a < 1 or b < 1.
int32_t Compute_Gcd(int32_t a, int32_t b, int32_t* g);

// Least common multiple; *l = 0 first. -10 when a < 1 or b < 1,
// ASSIST_OUT_OF_RANGE when the multiple exceeds the signed 32-bit range.
int32_t Compute_Lcm(int32_t a, int32_t b, int32_t* l);

// Least common multiple of two whole-number sampling frequencies (Hz).
// -40: a value exceeds its truncation by more than 1e-12 (or is NaN);
// -10: a value is zero or negative; ASSIST_OUT_OF_RANGE: a value or the
// multiple is beyond the signed 32-bit range. *fs is written only on 0.
int32_t Derive_Common_Sampling_Freq(double first, double second, double* fs);

// Chooses the output frequency D = r x fs and the block count B for a base
// block of base_length samples at fs. Returns 0 (plan), -50 (fallback plan),
// -20 (fs or base_length x spacing below 1), -70 (max_out below 2 fs),
// ASSIST_BAD_BASE_LENGTH (base_length < 1), ASSIST_BAD_RULE (rule not 0/1),
// ASSIST_SPACING_ABOVE_RATE (shortening needed with spacing above fs) or
// ASSIST_OUT_OF_RANGE. The three results are written only for 0 and -50.
int32_t Search_Output_Plan(Candidate_Table* work, double fs, int32_t base_length, double spacing, double max_out,
                           double min_out, int32_t max_length, int32_t rule, double* out_frequency,
                           int32_t* out_multiplier, int32_t* out_block_count);

}  // namespace oskel
