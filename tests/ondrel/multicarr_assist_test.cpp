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

TEST(AssistTool, WorkedExampleRule0) {
    Assist_Settings s = Example(0);
    ASSERT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), 0);
    EXPECT_EQ(s.Output_Sampling_Freq, 10e6);
    EXPECT_EQ(s.Total_Length, 40000);
    EXPECT_EQ(s.Freq_Resolution, 250.0);
    EXPECT_EQ(s.Interpolation_Factor, 10);
    EXPECT_EQ(s.Block_Count, 4);
}

TEST(AssistTool, WorkedExampleRule1) {
    Assist_Settings s = Example(1);
    ASSERT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), 0);
    EXPECT_EQ(s.Output_Sampling_Freq, 8e6);
    EXPECT_EQ(s.Block_Count, 4);
    EXPECT_EQ(s.Interpolation_Factor, 8);
    EXPECT_EQ(s.Total_Length, 32000);
}

TEST(AssistTool, FallbackPlansAreWrittenWithStatusMinus50) {
    Assist_Settings s = Example(0);
    s.Max_Length = 3999;
    ASSERT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), -50);
    EXPECT_EQ(s.Output_Sampling_Freq, 2e6);
    EXPECT_EQ(s.Total_Length, 4000);
    EXPECT_EQ(s.Block_Count, 2);
    EXPECT_EQ(s.Interpolation_Factor, 2);

    s = Example(1);
    s.Min_Output_Freq = 900000;
    ASSERT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), -50);
    EXPECT_EQ(s.Output_Sampling_Freq, 2e6);
    EXPECT_EQ(s.Block_Count, 4);
    EXPECT_EQ(s.Total_Length, 8000);
}

TEST(AssistTool, RateMode2UsesTheLeastCommonMultiple) {
    Assist_Settings s = Example(0);
    s.Base_Sampling_Freq = 3840000;
    s.Second_Sampling_Freq = 1228800;
    s.Carrier_Spacing = 15000;
    s.Base_Length = 100;
    s.Max_Length = 1000000;
    s.Max_Output_Freq = 250e6;
    const int32_t status = Oskel_MultiCarr_Assist_Tool(&s, 2);
    ASSERT_TRUE(status == 0 || status == -50) << status;
    // fs = 30.72 MHz, ratio 8.
    EXPECT_EQ(std::fmod(s.Output_Sampling_Freq, 30720000.0), 0.0);
    EXPECT_EQ(s.Interpolation_Factor % 8, 0);
    EXPECT_EQ(s.Block_Count * s.Base_Length * s.Interpolation_Factor, s.Total_Length);
}

TEST(AssistTool, EarlyRejectionsLeaveTheRecordUntouched) {
    struct Case {
        const char* name;
        int32_t rate_mode;
        void (*change)(Assist_Settings&);
        int32_t status;
    };
    const Case cases[] = {
        {"rate mode 0", 0, [](Assist_Settings&) {}, -2},
        {"rate mode 3", 3, [](Assist_Settings&) {}, -2},
        {"rate mode -1", -1, [](Assist_Settings&) {}, -2},
        {"too long", 1, [](Assist_Settings& s) { s.Max_Length = 999; }, -60},
        {"not whole", 2,
         [](Assist_Settings& s) {
             s.Base_Sampling_Freq = 1000000.5;
             s.Second_Sampling_Freq = 10;
         },
         -40},
        {"second zero", 2, [](Assist_Settings& s) { s.Second_Sampling_Freq = 0; }, -10},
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
        {[](Assist_Settings& s) { s.Max_Output_Freq = 1.9e6; }, -70},
        {[](Assist_Settings& s) { s.Carrier_Spacing = 0; }, -20},
        {[](Assist_Settings& s) { s.Base_Sampling_Freq = 0; }, -20},
        {[](Assist_Settings& s) { s.Base_Sampling_Freq = 0.5; }, -20},
    };
    for (const Case& c : cases) {
        Assist_Settings s = Example(0);
        c.change(s);
        EXPECT_EQ(Oskel_MultiCarr_Assist_Tool(&s, 1), c.status);
        EXPECT_EQ(s.Output_Sampling_Freq, 0.0);
        EXPECT_EQ(s.Freq_Resolution, 0.0);
        EXPECT_EQ(s.Total_Length, 0);
        EXPECT_EQ(s.Block_Count, 0);
        EXPECT_EQ(s.Interpolation_Factor, 0);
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
        if (status != 0 && status != -50) continue;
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
