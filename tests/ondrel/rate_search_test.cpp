/*
 * Exercises the integer gcd and lcm helpers, the common rate of two sampling rates and the
 * output-plan search by direct calls with known answers. Outputs start at -1, which no accepted
 * case expects, so a stored result can be told from an untouched one. Refusals differ: a refused
 * gcd or lcm stores 0, while a refused common rate or plan leaves the caller's variables alone.
 * The search cases are rows of one table, run one by one through a single parameterised test body.
 */
#include "ondrel/rate_search.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel {
namespace {

TEST(ComputeGcdLcm, KnownValuesAndRejections) {
    int32_t g = -1;
    EXPECT_EQ(Compute_Gcd(12, 18, &g), 0);
    EXPECT_EQ(g, 6);
    EXPECT_EQ(Compute_Gcd(7, 7, &g), 0);
    EXPECT_EQ(g, 7);
    EXPECT_EQ(Compute_Gcd(18, 12, &g), 0);
    EXPECT_EQ(g, 6);
    EXPECT_EQ(Compute_Gcd(0, 5, &g), ASSIST_DEGENERATE);
    EXPECT_EQ(g, 0);
    int32_t l = -1;
    EXPECT_EQ(Compute_Lcm(4, 6, &l), 0);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(Compute_Lcm(-3, 5, &l), ASSIST_RATE_NOT_POSITIVE);
    EXPECT_EQ(l, 0);
    // Neighbouring integers share no factor, so the lcm is the full product 4295032832, above the
    // 32-bit limit of 2147483647.
    EXPECT_EQ(Compute_Lcm(65536, 65537, &l), ASSIST_OUT_OF_RANGE);
    EXPECT_EQ(l, 0);
}

TEST(DeriveCommonSamplingFreq, Cases) {
    struct Case {
        double first, second;
        int32_t status;
        double fs;
    };
    // First row: the gcd is 153600, so the common rate is 3840000 / 153600 x 1228800 = 25 x
    // 1228800 = 30720000.
    const Case cases[] = {
        {3840000, 1228800, 0, 30720000},
        {1000000.5, 10, ASSIST_RATE_NOT_WHOLE, 0},
        {10, 1000000.5, ASSIST_RATE_NOT_WHOLE, 0},
        {NAN, 10, ASSIST_RATE_NOT_WHOLE, 0},
        {1000000, 0, ASSIST_RATE_NOT_POSITIVE, 0},
        {-2.5, 10, ASSIST_RATE_NOT_POSITIVE, 0},
        {INFINITY, 10, ASSIST_RATE_NOT_WHOLE, 0},
        // Not whole wins over not positive, whichever rate it concerns.
        {0, 10.5, ASSIST_RATE_NOT_WHOLE, 0},
        // 5e-13 above a whole number passes, and the whole number is used.
        {1000.0000000000005, 3000, 0, 3000},
        {3e9, 10, ASSIST_OUT_OF_RANGE, 0},
        {2147483647.0, 2147483646.0, ASSIST_OUT_OF_RANGE, 0},
    };
    for (const Case& c : cases) {
        double fs = -1.0;
        EXPECT_EQ(Derive_Common_Sampling_Freq(c.first, c.second, &fs), c.status) << c.first << " " << c.second;
        EXPECT_EQ(fs, c.status == 0 ? c.fs : -1.0);
    }
}

// The frequency, multiplier and blocks are compared only for ASSIST_OK and ASSIST_FALLBACK; the
// zeros in rows with other statuses are placeholders.
struct Search_Case {
    const char* name;
    double fs;
    int32_t length;
    double spacing, max_out, min_out;
    int32_t max_length, rule;
    int32_t status;
    double frequency;
    int32_t multiplier, blocks;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Search_Case; a failure then shows the case name instead of raw bytes.
void PrintTo(const Search_Case& c, std::ostream* os) { *os << c.name; }

class SearchOutputPlan : public ::testing::TestWithParam<Search_Case> {};

TEST_P(SearchOutputPlan, GivesThePlanOrTheStatus) {
    const Search_Case& c = GetParam();
    Candidate_Table work{};
    double d = -1.0;
    int32_t r = -1, b = -1;
    EXPECT_EQ(
        Search_Output_Plan(&work, c.fs, c.length, c.spacing, c.max_out, c.min_out, c.max_length, c.rule, &d, &r, &b),
        c.status);
    // A fallback still delivers a complete plan, so it is checked as strictly as ASSIST_OK. The
    // comparison is exact because each expected frequency is a whole multiple of fs, such as 10 x
    // 1e6.
    if (c.status == ASSIST_OK || c.status == ASSIST_FALLBACK) {
        EXPECT_EQ(d, c.frequency);
        EXPECT_EQ(r, c.multiplier);
        EXPECT_EQ(b, c.blocks);
    } else {
        EXPECT_EQ(d, -1.0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(b, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SearchOutputPlan,
    ::testing::Values(
        Search_Case{"rule0", 1e6, 1000, 12500, 10.5e6, 7.5e6, 100000, 0, ASSIST_OK, 10e6, 10, 4},
        Search_Case{"rule1", 1e6, 1000, 12500, 10.5e6, 7.5e6, 100000, 1, ASSIST_OK, 8e6, 8, 4},
        Search_Case{"rule0 shortened fallback", 1e6, 1000, 12500, 10.5e6, 7.5e6, 3999, 0, ASSIST_FALLBACK, 2e6, 2, 2},
        Search_Case{"rule1 kmin below 2", 1e6, 1000, 12500, 10.5e6, 900000, 100000, 1, ASSIST_FALLBACK, 2e6, 2, 4},
        Search_Case{"rule1 none reaches min", 1e6, 1000, 12500, 10.5e6, 10.2e6, 100000, 1, ASSIST_FALLBACK, 10e6, 10,
                    4},
        Search_Case{"kmax 1", 1e6, 1000, 12500, 1.9e6, 7.5e6, 100000, 0, ASSIST_MAX_BELOW_TWICE, 0, 0, 0},
        Search_Case{"zero spacing", 1e6, 1000, 0, 10.5e6, 7.5e6, 100000, 0, ASSIST_DEGENERATE, 0, 0, 0},
        Search_Case{"negative spacing", 1e6, 1000, -5, 10.5e6, 7.5e6, 100000, 0, ASSIST_DEGENERATE, 0, 0, 0},
        Search_Case{"NaN spacing", 1e6, 1000, NAN, 10.5e6, 7.5e6, 100000, 0, ASSIST_DEGENERATE, 0, 0, 0},
        Search_Case{"fs below 1", 0.5, 1000, 12500, 10.5e6, 7.5e6, 100000, 0, ASSIST_DEGENERATE, 0, 0, 0},
        Search_Case{"NaN max", 1e6, 1000, 12500, NAN, 7.5e6, 100000, 0, ASSIST_MAX_BELOW_TWICE, 0, 0, 0},
        Search_Case{"bad rule", 1e6, 1000, 12500, 10.5e6, 7.5e6, 100000, 2, ASSIST_BAD_RULE, 0, 0, 0},
        Search_Case{"bad length", 1e6, 0, 12500, 10.5e6, 7.5e6, 100000, 0, ASSIST_BAD_BASE_LENGTH, 0, 0, 0},
        // t' = 1e6 / gcd(1000 * 3e6, 1e6) = 1 ... spacing above fs with a budget that forces shortening.
        Search_Case{"spacing above fs", 1e6, 1000, 1.5e6 + 0.25, 10.5e6, 7.5e6, 1000, 0, ASSIST_SPACING_ABOVE_RATE, 0,
                    0, 0},
        Search_Case{"fs 0 before a spacing product beyond 32 bits", 0.0, 1000, 1e10, 10.5e6, 7.5e6, 100000, 0,
                    ASSIST_DEGENERATE, 0, 0, 0},
        Search_Case{"kmax beyond 32 bits", 1.0, 1, 1.0, 1e12, 0, 100, 0, ASSIST_OUT_OF_RANGE, 0, 0, 0},
        Search_Case{"spacing product beyond 32 bits", 1e6, 1000, 1e10, 10.5e6, 7.5e6, 100000, 0, ASSIST_OUT_OF_RANGE, 0,
                    0, 0}),
    [](const ::testing::TestParamInfo<Search_Case>& param_info) {
        // GoogleTest accepts only letters, digits and underscores here, so "kmax 1" becomes
        // "kmax_1". Names must still differ after the replacement, or the suite's registration
        // fails.
        std::string name = param_info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

}  // namespace
}  // namespace oskel
