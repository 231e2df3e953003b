// Oskel_MultiCarr_Assist_Tool through libondrel.so, as a host calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "oskel/ondrel.h"

namespace {

Assist_Settings Example(int32_t rule) {
    Assist_Settings s{};
    s.Base_Sampling_Freq = 1e6;
    s.Carrier_Spacing = 12500;
    s.Max_Output_Freq = 10.5e6;
    s.Min_Output_Freq = 7.5e6;
    s.Base_Length = 1000;
    s.Max_Length = 100000;
    s.Output_Freq_Rule = rule;
    // Outputs preset to values the tool must overwrite or keep.
    s.Output_Sampling_Freq = -1.0;
    s.Freq_Resolution = -1.0;
    s.Total_Length = -1;
    s.Block_Count = -1;
    s.Interpolation_Factor = -1;
    return s;
}

bool Same(const Assist_Settings& a, const Assist_Settings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(AssistTool, WritesThePlanOfEachWorkedExample) {
    // Expectations from the search's rules worked by hand: fs 1 MHz, N' 1000,
    // t' = 1e6 / gcd(12.5e6, 1e6) = 2, kmax 10, kmin 8, budget 100 (Max_Length 100 000).
    struct Case {
        const char* name;
        int32_t rate_mode;
        void (*change)(Assist_Settings&);
        int32_t status;
        double output_freq;
        int32_t total_length;
        double resolution;
        int32_t interpolation;
        int32_t blocks;
    };
    const Case cases[] = {
        // k = 2 (B 4) and k = 5 (B 10) reach 10 x fs; the fewer blocks win.
        {"rule 0", 1, [](Assist_Settings&) {}, ASSIST_OK, 10e6, 40000, 250.0, 10, 4},
        // Only k = 2 (B 4) and k = 4 (B 8) reach 8 x fs >= 7.5 MHz.
        {"rule 1", 1, [](Assist_Settings& s) { s.Output_Freq_Rule = 1; }, ASSIST_OK, 8e6, 32000, 250.0, 8, 4},
        // Budget 3: shortened to t' = 1, candidate 0 fails 2 x 2 > 3, fallback 2 x fs with B = 2t'.
        {"rule 0 fallback", 1, [](Assist_Settings& s) { s.Max_Length = 3999; }, ASSIST_FALLBACK, 2e6, 4000, 500.0, 2,
         2},
        // kmin 1 < 2: candidate 0 is not admitted, fallback 2 x fs with B = 2t' = 4.
        {"rule 1 kmin below 2", 1,
         [](Assist_Settings& s) {
             s.Output_Freq_Rule = 1;
             s.Min_Output_Freq = 900000;
         },
         ASSIST_FALLBACK, 2e6, 8000, 250.0, 2, 4},
        // kmin 11: k = 2 ... 7 admitted (2k^2 <= 100) with A = 10, 9, 8, 10, 6, 7, all below 10.2 MHz;
        // fallback candidate 0 as admitted, 2 x (11 / 2) x fs.
        {"rule 1 none reaches min", 1,
         [](Assist_Settings& s) {
             s.Output_Freq_Rule = 1;
             s.Min_Output_Freq = 10.2e6;
         },
         ASSIST_FALLBACK, 10e6, 40000, 250.0, 10, 4},
        // lcm(3.84 MHz, 1.2288 MHz) = 30.72 MHz, ratio 8, N' = 800; t' = 30.72e6 / gcd(12e6, 30.72e6) = 64;
        // kmax 8, budget 1250 admits k <= 4 (64 k^2 <= 1250); A = 8, 6, 8: D = 245.76 MHz with B = 128.
        {"rate mode 2", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 3840000;
             s.Second_Sampling_Freq = 1228800;
             s.Carrier_Spacing = 15000;
             s.Base_Length = 100;
             s.Max_Length = 1000000;
             s.Max_Output_Freq = 250e6;
         },
         ASSIST_OK, 245.76e6, 819200, 300.0, 64, 128},
        // A base rate 5e-13 above 1000 passes as whole and counts as 1000: fs 3000, ratio 3, N' = 300,
        // t' = 1, kmax 10, budget 333; k = 2, 5 and 10 reach 10 x fs, k = 2 (B 2) wins.
        {"rate mode 2 near-whole base rate", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1000.0000000000005;
             s.Second_Sampling_Freq = 3000;
             s.Carrier_Spacing = 10;
             s.Base_Length = 100;
             s.Max_Output_Freq = 30000;
         },
         ASSIST_OK, 30000.0, 6000, 5.0, 30, 2},
    };
    for (const Case& c : cases) {
        Assist_Settings s = Example(0);
        c.change(s);
        ASSERT_EQ(Oskel_MultiCarr_Assist_Tool(&s, c.rate_mode), c.status) << c.name;
        EXPECT_EQ(s.Output_Sampling_Freq, c.output_freq) << c.name;
        EXPECT_EQ(s.Total_Length, c.total_length) << c.name;
        EXPECT_EQ(s.Freq_Resolution, c.resolution) << c.name;
        EXPECT_EQ(s.Interpolation_Factor, c.interpolation) << c.name;
        EXPECT_EQ(s.Block_Count, c.blocks) << c.name;
        EXPECT_EQ(int64_t{s.Block_Count} * s.Base_Length * s.Interpolation_Factor, s.Total_Length) << c.name;
    }
}

TEST(AssistTool, ANullRecordIsReportedAsNoRecord) {
    for (const int32_t rate_mode : {1, 2, 0}) {
        EXPECT_EQ(Oskel_MultiCarr_Assist_Tool(nullptr, rate_mode), ASSIST_NO_RECORD) << rate_mode;
    }
}

TEST(AssistTool, EarlyRejectionsLeaveTheRecordUntouched) {
    struct Case {
        const char* name;
        int32_t rate_mode;
        void (*change)(Assist_Settings&);
        int32_t status;
    };
    const Case cases[] = {
        {"rate mode 0", 0, [](Assist_Settings&) {}, ASSIST_BAD_RATE_MODE},
        {"rate mode 3", 3, [](Assist_Settings&) {}, ASSIST_BAD_RATE_MODE},
        {"rate mode -1", -1, [](Assist_Settings&) {}, ASSIST_BAD_RATE_MODE},
        {"too long", 1, [](Assist_Settings& s) { s.Max_Length = 999; }, ASSIST_TOO_LONG},
        // The near-whole base rate counts as 1000, so N' = 100 x 3 = 300 is one above the limit.
        {"near-whole base rate too long", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1000.0000000000005;
             s.Second_Sampling_Freq = 3000;
             s.Base_Length = 100;
             s.Max_Length = 299;
         },
         ASSIST_TOO_LONG},
        {"not whole", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1000000.5;
             s.Second_Sampling_Freq = 10;
         },
         ASSIST_RATE_NOT_WHOLE},
        {"second zero", 2, [](Assist_Settings& s) { s.Second_Sampling_Freq = 0; }, ASSIST_RATE_NOT_POSITIVE},
        {"base length 0", 1, [](Assist_Settings& s) { s.Base_Length = 0; }, ASSIST_BAD_BASE_LENGTH},
        {"base length negative", 1, [](Assist_Settings& s) { s.Base_Length = -5; }, ASSIST_BAD_BASE_LENGTH},
        {"rule 2", 1, [](Assist_Settings& s) { s.Output_Freq_Rule = 2; }, ASSIST_BAD_RULE},
        {"spacing above rate", 1,
         [](Assist_Settings& s) {
             s.Carrier_Spacing = 1.5e6 + 0.25;
             s.Max_Length = 1000;
         },
         ASSIST_SPACING_ABOVE_RATE},
        {"scaled length beyond 32 bits", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1;
             s.Second_Sampling_Freq = 100000;
             s.Base_Length = 100000;
         },
         ASSIST_OUT_OF_RANGE},
        {"N x B x r beyond 32 bits", 1,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1;
             s.Carrier_Spacing = 1.0;
             s.Base_Length = 1;
             s.Max_Length = 2147483647;
             s.Max_Output_Freq = 2147483647.0;
         },
         ASSIST_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        Assist_Settings s = Example(0);
        c.change(s);
        const Assist_Settings before = s;
        EXPECT_EQ(Oskel_MultiCarr_Assist_Tool(&s, c.rate_mode), c.status) << c.name;
        EXPECT_TRUE(Same(s, before)) << c.name;
    }
}

TEST(AssistTool, SearchRejectionsZeroTheOutputs) {
    struct Case {
        void (*change)(Assist_Settings&);
        int32_t status;
    };
    const Case cases[] = {
        {[](Assist_Settings& s) { s.Max_Output_Freq = 1.9e6; }, ASSIST_MAX_BELOW_TWICE},
        {[](Assist_Settings& s) { s.Carrier_Spacing = 0; }, ASSIST_DEGENERATE},
        {[](Assist_Settings& s) { s.Base_Sampling_Freq = 0; }, ASSIST_DEGENERATE},
        // A zero rate has no ratio: the length check passes even though Base_Length > Max_Length.
        {[](Assist_Settings& s) {
             s.Base_Sampling_Freq = 0;
             s.Max_Length = 999;
         },
         ASSIST_DEGENERATE},
        // ... and a zero rate is degenerate before the base length x spacing (1e10) is range-checked.
        {[](Assist_Settings& s) {
             s.Base_Sampling_Freq = 0;
             s.Carrier_Spacing = 1e7;
         },
         ASSIST_DEGENERATE},
        {[](Assist_Settings& s) { s.Base_Sampling_Freq = 0.5; }, ASSIST_DEGENERATE},
    };
    for (const Case& c : cases) {
        Assist_Settings s = Example(0);
        c.change(s);
        const auto index = &c - cases;
        EXPECT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), c.status) << index;
        EXPECT_EQ(s.Output_Sampling_Freq, 0.0) << index;
        EXPECT_EQ(s.Freq_Resolution, 0.0) << index;
        EXPECT_EQ(s.Total_Length, 0) << index;
        EXPECT_EQ(s.Block_Count, 0) << index;
        EXPECT_EQ(s.Interpolation_Factor, 0) << index;
    }
}

TEST(AssistTool, RandomisedPlansKeepTheirInvariants) {
    std::mt19937 rng(12345);
    const double rates[] = {1e6, 3.84e6, 7.68e6, 15.36e6, 30.72e6, 1.2288e6, 2e6, 125e3};
    const double spacings[] = {15e3, 30e3, 12.5e3, 1e3, 7.5e3, 60e3, 1.0, 0.5, 3e3};
    int plans = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        Assist_Settings s{};
        s.Base_Sampling_Freq = rates[rng() % 8];
        s.Second_Sampling_Freq = rates[rng() % 8];
        s.Carrier_Spacing = spacings[rng() % 9];
        s.Base_Length = static_cast<int32_t>(1 + rng() % 5000);
        s.Max_Length = static_cast<int32_t>(rng() % 4000000);
        s.Max_Output_Freq = s.Base_Sampling_Freq * (1 + rng() % 40) * (rng() % 2 ? 1.0 : 1.37);
        s.Min_Output_Freq = s.Max_Output_Freq * (rng() % 100) / 100.0;
        s.Output_Freq_Rule = static_cast<int32_t>(rng() % 2);
        const int32_t mode = static_cast<int32_t>(1 + rng() % 2);
        const int32_t status = Oskel_MultiCarr_Assist_Tool(&s, mode);
        if (status != ASSIST_OK && status != ASSIST_FALLBACK) continue;
        ++plans;
        const double fs = mode == 1 ? s.Base_Sampling_Freq : 0.0;
        EXPECT_EQ(s.Block_Count * s.Base_Length * s.Interpolation_Factor, s.Total_Length);
        EXPECT_NEAR(s.Freq_Resolution * s.Total_Length, s.Output_Sampling_Freq, 1e-6 * s.Output_Sampling_Freq);
        if (mode == 1) {
            const double r = s.Output_Sampling_Freq / fs;
            EXPECT_EQ(r, std::floor(r));
            EXPECT_GE(r, 2.0);
        }
        if (status == 0 && mode == 1) {
            // Whole periods of the spacing over the base blocks, when nothing was shortened.
            const double periods = s.Block_Count * s.Base_Length * s.Carrier_Spacing / fs;
            const double t = std::round(fs);
            const double o = std::trunc(s.Base_Length * s.Carrier_Spacing);
            if (t == fs && o == s.Base_Length * s.Carrier_Spacing) {
                const int32_t budget = s.Max_Length / s.Base_Length;
                long long g = std::llround(t), h = std::llround(o);
                while (h != 0) {
                    const long long r2 = g % h;
                    g = h;
                    h = r2;
                }
                const long long factor = std::llround(t) / g;
                if (factor <= budget / 2) {
                    EXPECT_NEAR(periods, std::round(periods), 1e-6) << trial;
                }
            }
        }
    }
    EXPECT_GT(plans, 500);
}

}  // namespace
