// The 64-bit planner of the in-memory API: hand-worked LTE and NR plans,
// its rejections, and agreement with the 32-bit export wherever the export
// gives a plan.
#include "oskel/planner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "oskel/ondrel.h"

namespace oskel::api {
namespace {

Plan_Request Lte_20_Mhz() {
    Plan_Request r;
    r.base_sampling_freq = 30.72e6;
    r.carrier_spacing = 15e3;
    r.max_output_freq = 245.76e6;
    r.min_output_freq = 0.0;
    r.base_length = 30720;  // one 1 ms subframe
    r.max_length = 10000000;
    r.output_freq_rule = 0;
    r.rate_mode = 1;
    return r;
}

struct Worked_Case {
    const char* name;
    void (*change)(Plan_Request&);
    int32_t status;
    double output_freq;
    int64_t total_length;
    int64_t block_count;
    int64_t interpolation;
    double resolution;
};

TEST(Planner, GivesTheHandWorkedPlans) {
    const Worked_Case cases[] = {
        // fs 30.72 MHz, N' 30720: o = 460.8e6 is 15 x fs, so t' = 1; kmax 8, budget 325 admits k = 2 ... 9;
        // k = 2, 4 and 8 round to 8 x fs, k = 2 has the fewest blocks (2).
        {"LTE 20 MHz subframe, 15 kHz", [](Plan_Request&) {}, ASSIST_OK, 245.76e6, 491520, 2, 8, 500.0},
        // 30720 x 20e6 = 6.1e11 leaves 32 bits; it is 20000 x fs, so t' = 1 and the plan is the same.
        {"LTE 20 MHz carriers at 20 MHz spacing", [](Plan_Request& r) { r.carrier_spacing = 20e6; }, ASSIST_OK,
         245.76e6, 491520, 2, 8, 500.0},
        // Rule 1, kmin = ceil(100 / 30.72) = 4: k = 2 (A 4), 3 (A 3), 4 (A 4) admitted, k = 5 has 4 / 5 < 1;
        // 4 x fs = 122.88 MHz with 2 blocks wins.
        {"LTE 20 MHz, lowest above 100 MHz",
         [](Plan_Request& r) {
             r.output_freq_rule = 1;
             r.min_output_freq = 100e6;
             r.max_output_freq = 491.52e6;
         },
         ASSIST_OK, 122.88e6, 245760, 2, 4, 500.0},
        // One symbol with its normal cyclic prefix, 2048 + 144 samples: gcd(32.88e6, 30.72e6) = 240000, t' = 128;
        // budget 4562 admits k <= 5 (128 k^2); k = 2 gives 8 x fs with 256 blocks, 274 periods of 15 kHz.
        {"LTE symbol with cyclic prefix", [](Plan_Request& r) { r.base_length = 2192; }, ASSIST_OK, 245.76e6, 4489216,
         256, 8, 15000.0 / 274.0},
        // lcm(1.92 MHz, 30.72 MHz) = 30.72 MHz, ratio 16: N' = 30720 as above, Interpolation_Factor 8 x 16.
        {"LTE 1.4 MHz base at the 20 MHz rate",
         [](Plan_Request& r) {
             r.rate_mode = 2;
             r.base_sampling_freq = 1.92e6;
             r.second_sampling_freq = 30.72e6;
             r.base_length = 1920;
         },
         ASSIST_OK, 245.76e6, 491520, 2, 128, 500.0},
        // Budget 3: candidate 0 needs 2 x 2 blocks; the fallback is 2 x fs with 2t' = 2 blocks.
        {"LTE 20 MHz, three subframes at most", [](Plan_Request& r) { r.max_length = 3 * 30720; }, ASSIST_FALLBACK,
         61.44e6, 122880, 2, 2, 500.0},
        // fs 122.88 MHz, 1 ms = 122880 samples: o = 3.7e9 leaves 32 bits, 30 x fs, t' = 1; kmax 8 as above.
        {"NR 100 MHz subframe, 30 kHz",
         [](Plan_Request& r) {
             r.base_sampling_freq = 122.88e6;
             r.carrier_spacing = 30e3;
             r.base_length = 122880;
             r.max_output_freq = 983.04e6;
             r.max_length = 100000000;
         },
         ASSIST_OK, 983.04e6, 1966080, 2, 8, 500.0},
        // fs 491.52 MHz, one 0.125 ms slot = 61440 samples, 120 kHz: t' = 1; kmax 4 gives k = 2 ... 5 with
        // multiples 4, 3, 4, 0: 4 x fs with 2 blocks.
        {"NR 400 MHz slot, 120 kHz",
         [](Plan_Request& r) {
             r.base_sampling_freq = 491.52e6;
             r.carrier_spacing = 120e3;
             r.base_length = 61440;
             r.max_output_freq = 1966.08e6;
             r.max_length = 1000000000;
         },
         ASSIST_OK, 1966.08e6, 491520, 2, 4, 4000.0},
        // A base block of 3e9 samples: t' = 4 > budget / 2 = 0, so it is shortened to 2048 x 1464843 samples
        // (t' = 1); kmax 2, candidate 0 needs 4 blocks > budget 1: fallback 2 x fs, 2 blocks, 1.2e10 samples.
        {"a base block beyond 32 bits",
         [](Plan_Request& r) {
             r.base_length = 3000000000;
             r.max_length = 4000000000;
             r.max_output_freq = 61.44e6;
         },
         ASSIST_FALLBACK, 61.44e6, 12000000000, 2, 2, 61.44e6 / 12e9},
    };
    for (const Worked_Case& c : cases) {
        Plan_Request request = Lte_20_Mhz();
        c.change(request);
        Plan plan;
        const Error e = Plan_Multicarrier(request, &plan);
        ASSERT_FALSE(e) << c.name << ": " << e.message;
        EXPECT_EQ(plan.status, c.status) << c.name;
        EXPECT_EQ(plan.output_sampling_freq, c.output_freq) << c.name;
        EXPECT_EQ(plan.total_length, c.total_length) << c.name;
        EXPECT_EQ(plan.block_count, c.block_count) << c.name;
        EXPECT_EQ(plan.interpolation_factor, c.interpolation) << c.name;
        EXPECT_DOUBLE_EQ(plan.freq_resolution, c.resolution) << c.name;
    }
}

TEST(Planner, RefusesWhatHasNoPlanWithTheExportsStatus) {
    struct Case {
        const char* name;
        void (*change)(Plan_Request&);
        int32_t status;
    };
    const Case cases[] = {
        {"rate mode 0", [](Plan_Request& r) { r.rate_mode = 0; }, ASSIST_BAD_RATE_MODE},
        {"rate mode 3", [](Plan_Request& r) { r.rate_mode = 3; }, ASSIST_BAD_RATE_MODE},
        {"base length 0", [](Plan_Request& r) { r.base_length = 0; }, ASSIST_BAD_BASE_LENGTH},
        {"rule 2", [](Plan_Request& r) { r.output_freq_rule = 2; }, ASSIST_BAD_RULE},
        {"second rate 0",
         [](Plan_Request& r) {
             r.rate_mode = 2;
             r.second_sampling_freq = 0;
         },
         ASSIST_RATE_NOT_POSITIVE},
        {"second rate not whole",
         [](Plan_Request& r) {
             r.rate_mode = 2;
             r.second_sampling_freq = 1.92e6 + 0.5;
         },
         ASSIST_RATE_NOT_WHOLE},
        {"base block above the limit", [](Plan_Request& r) { r.max_length = 30719; }, ASSIST_TOO_LONG},
        {"maximum below twice the rate", [](Plan_Request& r) { r.max_output_freq = 61.4e6; }, ASSIST_MAX_BELOW_TWICE},
        {"zero spacing", [](Plan_Request& r) { r.carrier_spacing = 0; }, ASSIST_DEGENERATE},
        {"zero rate", [](Plan_Request& r) { r.base_sampling_freq = 0; }, ASSIST_DEGENERATE},
        {"spacing above the rate",
         [](Plan_Request& r) {
             r.carrier_spacing = 40e6 + 0.5;
             r.max_length = 30720;
         },
         ASSIST_SPACING_ABOVE_RATE},
        // 2^53 + 2 samples is exact as a real and beyond the planner's range.
        {"base length beyond 2^53",
         [](Plan_Request& r) {
             r.base_length = (int64_t{1} << 53) + 2;
             r.max_length = std::numeric_limits<int64_t>::max();
         },
         ASSIST_OUT_OF_RANGE},
        // Budget 2 forces the fallback: N x B x r = 2^52 x 2 x 2 = 2^54.
        {"total length beyond 2^53",
         [](Plan_Request& r) {
             r.base_sampling_freq = 1.0;
             r.carrier_spacing = 1.0;
             r.max_output_freq = 8.0;
             r.base_length = int64_t{1} << 52;
             r.max_length = int64_t{1} << 53;
         },
         ASSIST_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        Plan_Request request = Lte_20_Mhz();
        c.change(request);
        Plan plan;
        plan.status = 12345;
        const Error e = Plan_Multicarrier(request, &plan);
        EXPECT_EQ(e.kind, Error_Kind::Bad_Setting) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_FALSE(e.message.empty()) << c.name;
        EXPECT_EQ(plan.status, 12345) << c.name << ": the plan is untouched";
    }
    const Error e = Plan_Multicarrier(Lte_20_Mhz(), nullptr);
    EXPECT_EQ(e.status, ASSIST_NO_RECORD);
}

TEST(Planner, DescribesEveryStatusInWords) {
    const int32_t statuses[] = {ASSIST_OK,
                                ASSIST_FALLBACK,
                                ASSIST_NO_MEMORY,
                                ASSIST_BAD_RATE_MODE,
                                ASSIST_RATE_NOT_POSITIVE,
                                ASSIST_DEGENERATE,
                                ASSIST_RATE_NOT_WHOLE,
                                ASSIST_TOO_LONG,
                                ASSIST_MAX_BELOW_TWICE,
                                ASSIST_BAD_BASE_LENGTH,
                                ASSIST_BAD_RULE,
                                ASSIST_SPACING_ABOVE_RATE,
                                ASSIST_OUT_OF_RANGE,
                                ASSIST_NO_RECORD};
    for (const int32_t s : statuses) {
        EXPECT_EQ(Describe_Assist_Status(s).find("unknown"), std::string::npos) << s;
    }
    EXPECT_NE(Describe_Assist_Status(-999).find("unknown"), std::string::npos);
}

// ---- agreement with the export --------------------------------------------

class Request_Draw {
public:
    explicit Request_Draw(uint64_t seed) : rng_(seed) {}

    // Sampling frequencies: LTE and NR rates, other whole numbers, reals,
    // values just above a whole number, and the edges.
    double Rate() {
        static const double listed[] = {1.92e6,  3.84e6,   7.68e6,   15.36e6,  23.04e6,  30.72e6,
                                        61.44e6, 122.88e6, 245.76e6, 491.52e6, 1.2288e6, 1e6};
        switch (Below(8)) {
            case 0: return std::round(Log_Uniform(1.0, 3e9));
            case 1: return Log_Uniform(0.3, 1e9);
            case 2: {
                const double whole = std::round(Log_Uniform(1.0, 8000.0));
                return std::nextafter(whole, 1e300) + (Below(2) ? 0.0 : 2e-13);
            }
            case 3: {
                static const double edges[] = {0.0, -1.0, -2.5, 0.5, 1.0, 2147483647.0, 2147483648.0, 5e9};
                return edges[Below(8)];
            }
            default: return listed[Below(12)];
        }
    }

    double Spacing() {
        static const double listed[] = {15e3, 30e3, 60e3, 120e3, 7.5e3, 1.25e3, 12.5e3, 20e6, 5e6, 1.0, 0.0, -3.0};
        return Below(4) == 0 ? Log_Uniform(0.1, 1e8) : listed[Below(12)];
    }

    int32_t Length() {
        if (Below(20) == 0) return Below(2) ? 0 : -7;
        return static_cast<int32_t>(std::min(2147483647.0, std::round(Log_Uniform(1.0, 2147483647.0))));
    }

    uint64_t Below(uint64_t n) { return rng_() % n; }
    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    double Log_Uniform(double a, double b) { return std::exp(Uniform(std::log(a), std::log(b))); }

private:
    std::mt19937_64 rng_;
};

TEST(Planner, GivesTheExportsPlanWhereverTheExportGivesOne) {
    Request_Draw draw(0x6f6e6472656cULL);
    int compared = 0;
    int planner_only = 0;
    int rejections_compared = 0;
    int plans_by_mode_and_rule[2][2] = {};
    int fallbacks = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const int32_t mode = draw.Below(50) == 0 ? 3 : static_cast<int32_t>(1 + draw.Below(2));
        Assist_Settings s{};
        s.Base_Sampling_Freq = draw.Rate();
        s.Second_Sampling_Freq = draw.Below(3) == 0 ? draw.Rate() : 30.72e6;
        s.Carrier_Spacing = draw.Spacing();
        s.Base_Length = draw.Length();
        s.Max_Length = draw.Below(10) == 0 ? draw.Length() : 2147483647;
        if (draw.Below(2)) s.Max_Length = static_cast<int32_t>(std::round(draw.Log_Uniform(1.0, 2147483647.0)));
        // Output bounds around the larger rate, which is the working rate whenever one rate divides the other.
        double reference = std::fabs(s.Base_Sampling_Freq);
        if (mode == 2) reference = std::max(reference, std::fabs(s.Second_Sampling_Freq));
        if (!(reference > 0)) reference = 1e6;
        s.Max_Output_Freq =
            draw.Below(2) ? reference * static_cast<double>(1 + draw.Below(40)) : reference * draw.Uniform(0.5, 60.0);
        s.Min_Output_Freq = s.Max_Output_Freq * draw.Uniform(0.0, 1.2);
        s.Output_Freq_Rule = draw.Below(50) == 0 ? 2 : static_cast<int32_t>(draw.Below(2));

        Plan_Request r;
        r.base_sampling_freq = s.Base_Sampling_Freq;
        r.second_sampling_freq = s.Second_Sampling_Freq;
        r.carrier_spacing = s.Carrier_Spacing;
        r.max_output_freq = s.Max_Output_Freq;
        r.min_output_freq = s.Min_Output_Freq;
        r.base_length = s.Base_Length;
        r.max_length = s.Max_Length;
        r.output_freq_rule = s.Output_Freq_Rule;
        r.rate_mode = mode;

        const int32_t status = Oskel_MultiCarr_Assist_Tool(&s, mode);
        Plan plan;
        const Error e = Plan_Multicarrier(r, &plan);
        if (status == ASSIST_OK || status == ASSIST_FALLBACK) {
            ++compared;
            ++plans_by_mode_and_rule[mode - 1][s.Output_Freq_Rule];
            if (status == ASSIST_FALLBACK) ++fallbacks;
            ASSERT_FALSE(e) << trial << ": " << e.message;
            EXPECT_EQ(plan.status, status) << trial;
            EXPECT_EQ(plan.output_sampling_freq, s.Output_Sampling_Freq) << trial;
            EXPECT_EQ(plan.freq_resolution, s.Freq_Resolution) << trial;
            EXPECT_EQ(plan.total_length, s.Total_Length) << trial;
            EXPECT_EQ(plan.block_count, s.Block_Count) << trial;
            EXPECT_EQ(plan.interpolation_factor, s.Interpolation_Factor) << trial;
        } else if (status != ASSIST_OUT_OF_RANGE) {
            ++rejections_compared;
            EXPECT_EQ(e.status, status) << trial;
        } else if (!e) {
            // Beyond the export's range: the planner's own plan must hold together.
            ++planner_only;
            const __int128 product =
                static_cast<__int128>(plan.block_count) * r.base_length * plan.interpolation_factor;
            EXPECT_EQ(product, plan.total_length) << trial;
            EXPECT_NEAR(plan.freq_resolution * static_cast<double>(plan.total_length), plan.output_sampling_freq,
                        1e-9 * plan.output_sampling_freq)
                << trial;
        }
    }
    // The draws reach every path compared here.
    EXPECT_GT(compared, 400);
    EXPECT_GT(fallbacks, 40);
    EXPECT_GT(rejections_compared, 400);
    EXPECT_GT(planner_only, 100);
    for (const auto& by_rule : plans_by_mode_and_rule) {
        for (const int plans : by_rule) EXPECT_GT(plans, 40);
    }
}

}  // namespace
}  // namespace oskel::api
