// The sample-rate and length search and the planning steps around it,
// written once for a signed integer width Int. The export instantiates them
// with 32-bit integers; the in-memory planner with 64-bit ones, so both run
// the same search and agree wherever the 32-bit one gives a plan.
//
// Every real-to-integer step truncates toward zero and every integer
// product is checked through Plan_Width<Int>, so a value beyond the width's
// range ends the call with ASSIST_OUT_OF_RANGE instead of wrapping.
#pragma once

#include <cmath>
#include <cstdint>

#include "oskel/ondrel.h"
#include "support/checked_arithmetic.h"

namespace oskel {

inline constexpr int32_t MAX_CANDIDATES = 10;

// Checked steps of one width: Truncate (real to Int toward zero, false for
// NaN or a value out of range) and Multiply (false on overflow). The 32-bit
// width is the export's; other widths are defined where they are used.
template <typename Int>
struct Plan_Width;

template <>
struct Plan_Width<int32_t> {
    static bool Truncate(double v, int32_t* out) { return Truncate_To_Int32(v, out); }
    static bool Multiply(int32_t a, int32_t b, int32_t* out) { return Checked_Mul_Int32(a, b, out); }
};

// The search's candidate work area: three parallel arrays, one entry per
// candidate factor. The caller provides it; the search fills it.
template <typename Int>
struct Candidate_Table_Of {
    double frequency[MAX_CANDIDATES];
    Int multiplier[MAX_CANDIDATES];
    Int block_count[MAX_CANDIDATES];
};

// Greatest common divisor (Euclid); *g = 0 first. ASSIST_DEGENERATE when
// a < 1 or b < 1.
template <typename Int>
int32_t Gcd_Of(Int a, Int b, Int* g) {
    *g = 0;
    if (a < 1 || b < 1) return ASSIST_DEGENERATE;
    Int x = a > b ? a : b;
    Int y = a > b ? b : a;
    while (y != 0) {
        const Int r = x % y;
        x = y;
        y = r;
    }
    *g = x;
    return ASSIST_OK;
}

// Least common multiple; *l = 0 first. ASSIST_RATE_NOT_POSITIVE when a < 1
// or b < 1, ASSIST_OUT_OF_RANGE when the multiple leaves the width.
template <typename Int>
int32_t Lcm_Of(Int a, Int b, Int* l) {
    *l = 0;
    if (a < 1 || b < 1) return ASSIST_RATE_NOT_POSITIVE;
    if (a == b) {
        *l = a;
        return ASSIST_OK;
    }
    Int g = 0;
    Gcd_Of(a, b, &g);
    Int multiple = 0;
    if (!Plan_Width<Int>::Multiply(a / g, b, &multiple)) return ASSIST_OUT_OF_RANGE;
    *l = multiple;
    return ASSIST_OK;
}

// The whole-number test of a sampling frequency: it may exceed its
// truncation by at most 1e-12 (false for NaN and infinities).
inline bool Is_Whole_Frequency(double value) { return value - std::trunc(value) <= 1e-12; }

// The least common multiple of two whole-number sampling frequencies (Hz).
// ASSIST_RATE_NOT_WHOLE when either fails the whole-number test (checked
// for both before anything else), ASSIST_RATE_NOT_POSITIVE when either is
// zero or negative, ASSIST_OUT_OF_RANGE beyond the width. *fs is written
// only on ASSIST_OK.
template <typename Int>
int32_t Common_Sampling_Freq(double first, double second, double* fs) {
    if (!Is_Whole_Frequency(first) || !Is_Whole_Frequency(second)) return ASSIST_RATE_NOT_WHOLE;
    const double whole_first = std::trunc(first);
    const double whole_second = std::trunc(second);
    if (whole_first < 1.0 || whole_second < 1.0) return ASSIST_RATE_NOT_POSITIVE;
    Int a = 0;
    Int b = 0;
    if (!Plan_Width<Int>::Truncate(whole_first, &a) || !Plan_Width<Int>::Truncate(whole_second, &b)) {
        return ASSIST_OUT_OF_RANGE;
    }
    Int multiple = 0;
    const int32_t status = Lcm_Of(a, b, &multiple);
    if (status != ASSIST_OK) return status;
    *fs = static_cast<double>(multiple);
    return ASSIST_OK;
}

// t' = trunc(fs) / gcd(trunc(length x spacing), trunc(fs)): the least number
// of blocks of `length` samples at fs that hold whole periods of the spacing.
// Either truncation below 1 (NaN included) is ASSIST_DEGENERATE, and that
// takes precedence over a value beyond the width.
template <typename Int>
int32_t Repetition_Factor(double fs, Int length, double spacing, Int* factor) {
    const double periods_times_fs = static_cast<double>(length) * spacing;
    if (!(periods_times_fs >= 1.0) || !(fs >= 1.0)) return ASSIST_DEGENERATE;
    Int o = 0;
    Int t = 0;
    if (!Plan_Width<Int>::Truncate(periods_times_fs, &o) || !Plan_Width<Int>::Truncate(fs, &t)) {
        return ASSIST_OUT_OF_RANGE;
    }
    Int g = 0;
    Gcd_Of(o, t, &g);
    *factor = t / g;
    return ASSIST_OK;
}

// Admission: candidates are taken in order and the first that fails ends the
// list. Each admitted one gets the largest multiple of its factor k not
// above `bound` (kmax under rule 0, kmin under rule 1); rule 1 also stops at
// a factor above kmin. The budget test uses k, not the rounded multiple.
// Returns the number admitted.
template <typename Int>
Int Admit_Candidates(Candidate_Table_Of<Int>* work, Int count, double fs, Int bound, bool stop_above_bound,
                     Int budget) {
    Int admitted = 0;
    for (; admitted < count; ++admitted) {
        const Int k = admitted + 2;
        const Int m = bound / k;
        if (stop_above_bound && m < 1) break;
        Int blocks = 0;
        if (!Plan_Width<Int>::Multiply(work->block_count[admitted], k, &blocks) || blocks > budget) break;
        work->multiplier[admitted] = k * m;
        work->frequency[admitted] = static_cast<double>(work->multiplier[admitted]) * fs;
    }
    return admitted;
}

template <typename Int>
struct Selection {
    double frequency;
    Int block_count;
    bool qualified;
};

// Rule 0: the highest frequency among the admitted candidates; among equal
// frequencies (within 1e-12 of each other) the fewest blocks.
template <typename Int>
Selection<Int> Select_Highest(const Candidate_Table_Of<Int>& work, Int admitted, Int budget) {
    Selection<Int> best{0.0, budget, false};
    for (Int i = 0; i < admitted; ++i) {
        const double d = work.frequency[i];
        const Int b = work.block_count[i];
        if (d < best.frequency) continue;
        // The difference is formed first so that the tolerance holds at any magnitude.
        if (d - best.frequency >= 1e-12 || b < best.block_count) best.block_count = b;
        best.frequency = d;
        best.qualified = true;
    }
    return best;
}

// Rule 1: among the admitted candidates at or above min_out, the fewest
// blocks; among equal counts the highest frequency.
template <typename Int>
Selection<Int> Select_Lowest(const Candidate_Table_Of<Int>& work, Int admitted, Int budget, double min_out) {
    Selection<Int> best{0.0, budget, false};
    for (Int i = 0; i < admitted; ++i) {
        const double d = work.frequency[i];
        const Int b = work.block_count[i];
        if (d < min_out) continue;
        best.qualified = true;
        if (b > best.block_count) continue;
        if (b < best.block_count || d > best.frequency) best.frequency = d;
        best.block_count = b;
    }
    return best;
}

// The search: the output frequency D = r x fs and the block count B for a
// base block of base_length samples at fs (see Search_Output_Plan in
// ondrel/rate_search.h for the statuses). The results are written only for
// ASSIST_OK and ASSIST_FALLBACK.
template <typename Int>
int32_t Search_Plan(Candidate_Table_Of<Int>* work, double fs, Int base_length, double spacing, double max_out,
                    double min_out, Int max_length, int32_t rule, double* out_frequency, Int* out_multiplier,
                    Int* out_block_count) {
    using Width = Plan_Width<Int>;
    if (base_length < 1) return ASSIST_BAD_BASE_LENGTH;
    if (rule != 0 && rule != 1) return ASSIST_BAD_RULE;

    const Int budget = max_length / base_length;

    Int factor = 0;
    int32_t status = Repetition_Factor(fs, base_length, spacing, &factor);
    if (status != ASSIST_OK) return status;

    // kmax and kmin as integers. A kmax below 2 ends the search with
    // ASSIST_MAX_BELOW_TWICE below; kmin only matters under rule 1, and any
    // kmin below 1 admits no candidate there, exactly as 0 does.
    const double kmax_real = std::floor(max_out / fs);
    Int kmax = 0;
    if (kmax_real >= 2.0 && !Width::Truncate(kmax_real, &kmax)) return ASSIST_OUT_OF_RANGE;
    Int kmin = 0;
    if (rule == 1) {
        const double kmin_real = std::ceil(min_out / fs);
        if (std::isnan(kmin_real)) return ASSIST_OUT_OF_RANGE;
        if (kmin_real >= 1.0 && !Width::Truncate(kmin_real, &kmin)) return ASSIST_OUT_OF_RANGE;
    }

    // Shortening: the repetition factor is recomputed for the block cut down
    // to whole periods of the spacing, so that it fits half the budget. The
    // budget and the caller's length stay as they are.
    if (factor > budget / 2) {
        const double per_period = std::trunc(fs / spacing);
        if (per_period < 1.0) return ASSIST_SPACING_ABOVE_RATE;
        Int w = 0;
        if (!Width::Truncate(per_period, &w)) return ASSIST_OUT_OF_RANGE;
        Int v = base_length / w;
        if (v < 1) v = 1;
        status = Repetition_Factor(fs, w * v, spacing, &factor);
        if (status != ASSIST_OK) return status;
    }

    if (kmax < 2) return ASSIST_MAX_BELOW_TWICE;

    const Int count = kmax < MAX_CANDIDATES ? kmax : MAX_CANDIDATES;
    for (Int i = 0; i < count; ++i) {
        const Int k = i + 2;
        work->multiplier[i] = k;
        if (!Width::Multiply(factor, k, &work->block_count[i])) return ASSIST_OUT_OF_RANGE;
        work->frequency[i] = static_cast<double>(k) * fs;
    }

    const Int admitted = rule == 0 ? Admit_Candidates(work, count, fs, kmax, false, budget)
                                   : Admit_Candidates(work, count, fs, kmin, true, budget);
    Selection<Int> best =
        rule == 0 ? Select_Highest(*work, admitted, budget) : Select_Lowest(*work, admitted, budget, min_out);

    status = ASSIST_OK;
    if (!best.qualified) {
        // Candidate 0 as admission left it; count >= 1 here since kmax >= 2.
        best.frequency = work->frequency[0];
        best.block_count = work->block_count[0];
        status = ASSIST_FALLBACK;
    }
    Int r = 0;
    if (!Width::Truncate(best.frequency / fs, &r)) return ASSIST_OUT_OF_RANGE;
    *out_multiplier = r;
    *out_frequency = static_cast<double>(r) * fs;
    *out_block_count = best.block_count;
    return status;
}

// ---- the planning steps around the search ----------------------------------

// The inputs of one plan (the fields of Assist_Settings marked "in").
template <typename Int>
struct Plan_Inputs {
    double base_rate;    // Hz
    double second_rate;  // Hz; rate mode 2 only
    double spacing;      // Hz
    double max_out;      // Hz
    double min_out;      // Hz; rule 1
    Int base_length;     // samples at base_rate
    Int max_length;      // samples at the working rate
    int32_t rule;        // 0 highest not above max_out, 1 lowest not below min_out
};

// The working sampling frequency of one plan and the base block at it.
template <typename Int>
struct Working_Rate {
    double fs;          // Hz
    double base_rate;   // Hz: the base rate the plan refers to (whole in rate mode 2)
    double ratio;       // fs / base_rate: 1 in rate mode 1, whole in rate mode 2
    Int scaled_length;  // N' = base_length x ratio, samples at fs
};

// A plan as the record receives it.
template <typename Int>
struct Plan_Result {
    double output_frequency;  // Hz
    double resolution;        // Hz
    Int total_length;         // samples at output_frequency
    Int block_count;
    Int interpolation;  // output_frequency / base_rate, truncated
};

// True for the statuses after which the record's outputs are written: a
// plan (ASSIST_OK, ASSIST_FALLBACK) or zeros (the search's rejections).
inline bool Plan_Is_Written(int32_t status) {
    return status == ASSIST_OK || status == ASSIST_FALLBACK || status == ASSIST_DEGENERATE ||
           status == ASSIST_MAX_BELOW_TWICE;
}

// The steps before the search: the argument checks, the working rate and
// N', and the length limit. ASSIST_OK with *working set, or a rejection.
template <typename Int>
int32_t Prepare_Plan(const Plan_Inputs<Int>& in, int32_t rate_mode, Working_Rate<Int>* working) {
    if (rate_mode < 1 || rate_mode > 2) return ASSIST_BAD_RATE_MODE;
    if (in.base_length < 1) return ASSIST_BAD_BASE_LENGTH;
    if (in.rule != 0 && in.rule != 1) return ASSIST_BAD_RULE;

    // In rate mode 1 the working rate is the base rate, so the ratio is 1 by
    // definition, also for rates the search refuses.
    Working_Rate<Int> w{in.base_rate, in.base_rate, 1.0, 0};
    if (rate_mode == 2) {
        const int32_t status = Common_Sampling_Freq<Int>(in.base_rate, in.second_rate, &w.fs);
        if (status != ASSIST_OK) return status;
        // The whole number that passed the test stands for the base rate from
        // here on, so the ratio is exactly whole and the lengths of the plan
        // agree with each other.
        w.base_rate = std::trunc(in.base_rate);
        w.ratio = w.fs / w.base_rate;
    }
    if (!Plan_Width<Int>::Truncate(static_cast<double>(in.base_length) * w.ratio, &w.scaled_length)) {
        return ASSIST_OUT_OF_RANGE;
    }
    // A base rate of exactly 0 has no defined ratio: the length check passes
    // and the search ends the call with ASSIST_DEGENERATE.
    const bool zero_rate = rate_mode == 1 && in.base_rate == 0.0;
    if (w.scaled_length > in.max_length && !zero_rate) return ASSIST_TOO_LONG;
    *working = w;
    return ASSIST_OK;
}

// The search and the plan it gives. *plan is written for the statuses of
// Plan_Is_Written: the plan, or zeros after the search's rejections.
template <typename Int>
int32_t Finish_Plan(Candidate_Table_Of<Int>* work, const Plan_Inputs<Int>& in, const Working_Rate<Int>& w,
                    Plan_Result<Int>* plan) {
    using Width = Plan_Width<Int>;
    double frequency = 0.0;
    Int multiplier = 0;
    Int blocks = 0;
    const int32_t status = Search_Plan(work, w.fs, w.scaled_length, in.spacing, in.max_out, in.min_out, in.max_length,
                                       in.rule, &frequency, &multiplier, &blocks);
    if (status == ASSIST_DEGENERATE || status == ASSIST_MAX_BELOW_TWICE) {
        *plan = Plan_Result<Int>{0.0, 0.0, 0, 0, 0};
        return status;
    }
    if (status != ASSIST_OK && status != ASSIST_FALLBACK) return status;

    // The whole plan is formed before anything is written, so a plan that
    // leaves the width leaves *plan untouched.
    Int base_length = 0;
    if (!Width::Truncate(static_cast<double>(w.scaled_length) / w.ratio, &base_length)) return ASSIST_OUT_OF_RANGE;
    Plan_Result<Int> p{frequency, 0.0, 0, 0, 0};
    Int product = 0;
    if (!Width::Multiply(base_length, blocks, &product) || !Width::Multiply(product, multiplier, &product)) {
        return ASSIST_OUT_OF_RANGE;
    }
    if (!Width::Truncate(static_cast<double>(product) * w.ratio, &p.total_length)) return ASSIST_OUT_OF_RANGE;
    p.resolution = frequency / static_cast<double>(p.total_length);
    if (!Width::Truncate(frequency / w.base_rate, &p.interpolation)) return ASSIST_OUT_OF_RANGE;
    Int block_length = 0;
    if (!Width::Multiply(base_length, p.interpolation, &block_length) || block_length == 0) {
        return ASSIST_OUT_OF_RANGE;
    }
    p.block_count = p.total_length / block_length;
    *plan = p;
    return status;
}

}  // namespace oskel
