/*
 * Gives the shared search templates ordinary functions at 32 bits, passing arguments and statuses
 * straight through, so the templates alone decide which values are refused and which results are
 * written.
 */
#include "ondrel/rate_search.h"

namespace oskel {

int32_t Compute_Gcd(int32_t a, int32_t b, int32_t* g) { return Gcd_Of(a, b, g); }

int32_t Compute_Lcm(int32_t a, int32_t b, int32_t* l) { return Lcm_Of(a, b, l); }

// The width is spelled out because double parameters give nothing to deduce Int from.
int32_t Derive_Common_Sampling_Freq(double first, double second, double* fs) {
    return Common_Sampling_Freq<int32_t>(first, second, fs);
}

int32_t Search_Output_Plan(Candidate_Table* work, double fs, int32_t base_length, double spacing, double max_out,
                           double min_out, int32_t max_length, int32_t rule, double* out_frequency,
                           int32_t* out_multiplier, int32_t* out_block_count) {
    return Search_Plan(work, fs, base_length, spacing, max_out, min_out, max_length, rule, out_frequency,
                       out_multiplier, out_block_count);
}

}  // namespace oskel
