/*
 * Computes a multicarrier plan in 64-bit integers and turns the planner's numeric statuses into
 * errors that name the settings at fault. The request is repacked as planner inputs, a first step
 * derives the working rate from them, and a second step uses that rate and a table of candidates
 * to produce the result. A failure in either step leaves through one shared error builder, and the
 * caller's plan is written only after both have succeeded. The width specialisation has to stay
 * ahead of the code that instantiates the planner for int64_t.
 */
#include "oskel/planner.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "ondrel/plan_search.h"
#include "support/checked_arithmetic.h"

namespace oskel {

// The planner's width: 64-bit integers bounded by 2^53, so that every
// integer of a plan is exact as a real.
template <>
struct Plan_Width<int64_t> {
    // One more would already be lost: 2^53 + 1 = 9007199254740993 becomes 9007199254740992 as a
    // double.
    static constexpr int64_t LIMIT = int64_t{1} << 53;

    static bool Truncate(double v, int64_t* out) { return Truncate_To_Int64(v, LIMIT, out); }

    static bool Multiply(int64_t a, int64_t b, int64_t* out) {
        int64_t p = 0;
        // The overflow test must come first, because a wrapped product can look small: 2^32 * 2^32
        // wraps to 0 and would pass both range tests. 2^27 * 2^26 is exactly 2^53 and is accepted,
        // while 2^27 * 2^27 fits 64 bits but is refused. On refusal *out keeps its old value.
        if (__builtin_mul_overflow(a, b, &p) || p > LIMIT || p < -LIMIT) return false;
        *out = p;
        return true;
    }
};

}  // namespace oskel

namespace oskel::api {

std::string Describe_Assist_Status(int32_t status) {
    switch (status) {
        case ASSIST_OK: return "a plan was found";
        case ASSIST_FALLBACK: return "no candidate met the rule; this is the fallback plan";
        case ASSIST_NO_MEMORY: return "the search's work area could not be allocated";
        case ASSIST_BAD_RATE_MODE: return "the rate mode must be 1 (one rate) or 2 (two rates)";
        case ASSIST_RATE_NOT_POSITIVE: return "a sampling frequency is zero or negative";
        case ASSIST_DEGENERATE:
            return "the working sampling frequency, or the base length times the carrier spacing, is below 1";
        case ASSIST_RATE_NOT_WHOLE: return "with two sampling frequencies, both must be whole numbers of Hz";
        case ASSIST_TOO_LONG: return "the base length at the working sampling frequency exceeds the length limit";
        case ASSIST_MAX_BELOW_TWICE:
            return "the highest output frequency is below twice the working sampling frequency";
        case ASSIST_BAD_BASE_LENGTH: return "the base length must be at least 1";
        case ASSIST_BAD_RULE: return "the output frequency rule must be 0 (highest) or 1 (lowest)";
        case ASSIST_SPACING_ABOVE_RATE:
            return "the carrier spacing is above the working sampling frequency, so no block can be shortened to "
                   "whole periods of it";
        case ASSIST_OUT_OF_RANGE: return "a value or product of this plan leaves the signed 32-bit range";
        case ASSIST_NO_RECORD: return "there is no settings record (a null pointer)";
        // Keeps the number, so that a status without a case here can still be identified.
        default: return "unknown status " + std::to_string(status);
    }
}

Error Plan_Multicarrier(const Plan_Request& request, Plan* plan) {
    const auto fail = [&request](int32_t status) {
        // The shared text speaks of the 32-bit range, which is not the bound at this width.
        std::string message = status == ASSIST_OUT_OF_RANGE
                                  ? "a length, count or product of this plan exceeds 2^53 (9007199254740992)"
                                  : Describe_Assist_Status(status);
        const Plan_Request& r = request;
        // Starts with neither a value nor a bound; the cases that set only the fields leave both
        // empty, since no single setting is to blame.
        Setting_Problem p{{}, std::nullopt, std::nullopt, message};
        switch (status) {
            case ASSIST_BAD_RATE_MODE: p = {{"rate_mode"}, r.rate_mode, std::nullopt, message}; break;
            case ASSIST_RATE_NOT_POSITIVE:
                // The base rate is blamed first, and the second only when the base is positive: 0
                // and -1 report the base with value 0, while 1000 and -1 report the second with
                // value -1.
                p = {{r.base_sampling_freq > 0.0 ? "second_sampling_freq" : "base_sampling_freq"},
                     r.base_sampling_freq > 0.0 ? r.second_sampling_freq : r.base_sampling_freq,
                     0.0,
                     message};
                break;
            case ASSIST_DEGENERATE: p.fields = {"base_sampling_freq", "base_length", "carrier_spacing"}; break;
            case ASSIST_RATE_NOT_WHOLE: p.fields = {"base_sampling_freq", "second_sampling_freq"}; break;
            case ASSIST_TOO_LONG: p = {{"max_length", "base_length"}, static_cast<double>(r.max_length), std::nullopt, message}; break;
            case ASSIST_MAX_BELOW_TWICE: p = {{"max_output_freq"}, r.max_output_freq, std::nullopt, message}; break;
            case ASSIST_BAD_BASE_LENGTH: p = {{"base_length"}, static_cast<double>(r.base_length), 1.0, message}; break;
            case ASSIST_BAD_RULE: p = {{"output_freq_rule"}, r.output_freq_rule, std::nullopt, message}; break;
            case ASSIST_SPACING_ABOVE_RATE: p = {{"carrier_spacing"}, r.carrier_spacing, std::nullopt, message}; break;
            // Statuses that point at no particular setting, such as the null record or the 2^53
            // bound, return here without using p.
            default: return Make_Error(Error_Kind::Bad_Setting, std::move(message), status);
        }
        return Setting_Error({std::move(p)}, status);
    };
    // Works without a plan because the lambda reads only the request.
    if (plan == nullptr) return fail(ASSIST_NO_RECORD);

    // Initialised by position, so the order must follow the members of Plan_Inputs; note that the
    // maximum frequency precedes the minimum.
    const Plan_Inputs<int64_t> in{request.base_sampling_freq, request.second_sampling_freq, request.carrier_spacing,
                                  request.max_output_freq,    request.min_output_freq,      request.base_length,
                                  request.max_length,         request.output_freq_rule};
    Working_Rate<int64_t> working{};
    int32_t status = Prepare_Plan(in, request.rate_mode, &working);
    if (status != ASSIST_OK) return fail(status);

    // Ten candidates: the work area lives on the stack, nothing is allocated.
    Candidate_Table_Of<int64_t> work{};
    Plan_Result<int64_t> result{};
    status = Finish_Plan(&work, in, working, &result);
    // A fallback still carries a complete plan, so it counts as success; the status stored below
    // lets the caller tell the two apart.
    if (status != ASSIST_OK && status != ASSIST_FALLBACK) return fail(status);

    plan->status = status;
    plan->output_sampling_freq = result.output_frequency;
    plan->freq_resolution = result.resolution;
    plan->total_length = result.total_length;
    plan->block_count = result.block_count;
    plan->interpolation_factor = result.interpolation;
    return Error{};
}

}  // namespace oskel::api
