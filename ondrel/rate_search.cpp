#include "ondrel/rate_search.h"

#include <cmath>

#include "support/checked_arithmetic.h"

namespace oskel {

int32_t Compute_Gcd(int32_t a, int32_t b, int32_t* g) {
    *g = 0;
    if (a < 1 || b < 1) return -20;
    if (a == b) {
        *g = a;
        return 0;
    }
    int32_t x = a > b ? a : b;
    int32_t y = a > b ? b : a;
    while (y != 0) {
        const int32_t r = x % y;
        x = y;
        y = r;
    }
    *g = x;
    return 0;
}

int32_t Compute_Lcm(int32_t a, int32_t b, int32_t* l) {
    *l = 0;
    if (a < 1 || b < 1) return -10;
    if (a == b) {
        *l = a;
        return 0;
    }
    int32_t g = 0;
    Compute_Gcd(a, b, &g);
    int32_t product = 0;
    if (!Checked_Mul_Int32(a / g, b, &product)) return ASSIST_OUT_OF_RANGE;
    *l = product;
    return 0;
}

namespace {

// The whole-number test and truncation of one sampling frequency.
int32_t Whole_Frequency(double value, int32_t* whole) {
    const double t = std::trunc(value);
    if (!(value - t <= 1e-12)) return -40;  // also NaN
    if (t < 1.0) return -10;
    return Truncate_To_Int32(t, whole) ? 0 : ASSIST_OUT_OF_RANGE;
}

// trunc(x) as a positive count for the repetition factor: -20 below 1
// (NaN included), ASSIST_OUT_OF_RANGE above the 32-bit range.
int32_t Positive_Count(double x, int32_t* out) {
    if (!(x >= 1.0)) return -20;
    return Truncate_To_Int32(x, out) ? 0 : ASSIST_OUT_OF_RANGE;
}

// t' = trunc(fs) / gcd(trunc(length x spacing), trunc(fs)).
int32_t Repetition_Factor(double fs, int32_t length, double spacing, int32_t* factor) {
    int32_t o = 0;
    int32_t t = 0;
    int32_t status = Positive_Count(static_cast<double>(length) * spacing, &o);
    if (status == 0) status = Positive_Count(fs, &t);
    if (status != 0) return status;
    int32_t g = 0;
    Compute_Gcd(o, t, &g);
    *factor = t / g;
    return 0;
}

}  // namespace

int32_t Derive_Common_Sampling_Freq(double first, double second, double* fs) {
    int32_t a = 0;
    int32_t b = 0;
    const double ta = std::trunc(first);
    const double tb = std::trunc(second);
    if (!(first - ta <= 1e-12) || !(second - tb <= 1e-12)) return -40;
    int32_t status = Whole_Frequency(first, &a);
    if (status == 0) status = Whole_Frequency(second, &b);
    if (status != 0) return status;
    int32_t l = 0;
    status = Compute_Lcm(a, b, &l);
    if (status != 0) return status;
    *fs = static_cast<double>(l);
    return 0;
}

int32_t Search_Output_Plan(Candidate_Table* work, double fs, int32_t base_length, double spacing, double max_out,
                           double min_out, int32_t max_length, int32_t rule, double* out_frequency,
                           int32_t* out_multiplier, int32_t* out_block_count) {
    if (base_length < 1) return ASSIST_BAD_BASE_LENGTH;
    if (rule != 0 && rule != 1) return ASSIST_BAD_RULE;

    const int32_t budget = max_length / base_length;

    int32_t factor = 0;
    int32_t status = Repetition_Factor(fs, base_length, spacing, &factor);
    if (status != 0) return status;

    // kmax and kmin as integers. A kmax below 2 ends the search with -70
    // below; kmin only matters under rule 1, and any kmin below 1 admits
    // no candidate there, exactly as 0 does.
    const double kmax_real = std::floor(max_out / fs);
    int32_t kmax = 0;
    if (kmax_real >= 2.0 && !Truncate_To_Int32(kmax_real, &kmax)) return ASSIST_OUT_OF_RANGE;
    int32_t kmin = 0;
    if (rule == 1) {
        const double kmin_real = std::ceil(min_out / fs);
        if (std::isnan(kmin_real)) return ASSIST_OUT_OF_RANGE;
        if (kmin_real >= 1.0 && !Truncate_To_Int32(kmin_real, &kmin)) return ASSIST_OUT_OF_RANGE;
    }

    // Shortening: cut the block down to whole periods of the spacing so
    // that the repetition factor fits half the budget.
    if (factor > budget / 2) {
        const double per_period = std::trunc(fs / spacing);
        if (per_period < 1.0) return ASSIST_SPACING_ABOVE_RATE;
        int32_t w = 0;
        if (!Truncate_To_Int32(per_period, &w)) return ASSIST_OUT_OF_RANGE;
        int32_t v = base_length / w;
        if (v < 1) v = 1;
        status = Repetition_Factor(fs, w * v, spacing, &factor);
        if (status != 0) return status;
    }

    if (kmax < 2) return -70;

    const int32_t count = kmax < MAX_CANDIDATES ? kmax : MAX_CANDIDATES;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = i + 2;
        work->multiplier[i] = k;
        if (!Checked_Mul_Int32(factor, k, &work->block_count[i])) return ASSIST_OUT_OF_RANGE;
        work->frequency[i] = k * fs;
    }

    int32_t admitted = 0;
    for (; admitted < count; ++admitted) {
        const int32_t k = admitted + 2;
        const int32_t m = (rule == 0 ? kmax : kmin) / k;
        if (rule == 1 && m < 1) break;
        int32_t blocks = 0;
        if (!Checked_Mul_Int32(work->block_count[admitted], k, &blocks) || blocks > budget) break;
        work->multiplier[admitted] = k * m;
        work->frequency[admitted] = work->multiplier[admitted] * fs;
    }

    double best_frequency = 0.0;
    int32_t best_count = budget;
    bool qualified = false;
    for (int32_t i = 0; i < admitted; ++i) {
        const double d = work->frequency[i];
        const int32_t b = work->block_count[i];
        if (rule == 0) {
            if (d < best_frequency) continue;
            const double difference = d - best_frequency;
            if (difference >= 1e-12) {
                best_count = b;
            } else if (b < best_count) {
                best_count = b;
            }
            best_frequency = d;
        } else {
            if (d < min_out) continue;
            qualified = true;
            if (b > best_count) continue;
            if (b < best_count) {
                best_frequency = d;
            } else if (d > best_frequency) {
                best_frequency = d;
            }
            best_count = b;
        }
        if (rule == 0) qualified = true;
    }

    status = 0;
    if (!qualified) {
        // Candidate 0 as admission left it. count >= 1 here since kmax >= 2.
        best_frequency = work->frequency[0];
        best_count = work->block_count[0];
        status = ASSIST_FALLBACK;
    }
    int32_t r = 0;
    if (!Truncate_To_Int32(best_frequency / fs, &r)) return ASSIST_OUT_OF_RANGE;
    *out_multiplier = r;
    *out_frequency = r * fs;
    *out_block_count = best_count;
    return status;
}

}  // namespace oskel
