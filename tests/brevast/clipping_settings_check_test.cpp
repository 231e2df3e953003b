/*
 * Runs Check_Clipping_Settings on records built in memory and compares the flag word it returns.
 * An accepted record gives 0; a rejected one gives a bit for its faulty item, plus bit 31, which
 * makes the word negative as an int32_t. The table starts from an accepted record and changes one
 * thing per row, so an unexpected bit points to the check that set it. The other tests cover
 * several faults at once and the checks that mode 0 leaves out.
 */
#include "brevast/clipping_settings_check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel {
namespace {

// Fields not named here are zero, among them Bandwidth_Ratio and the marker modes. The band edges
// must stay away from zero, because a band at zero with no ratio given is itself rejected.
Clipping_Settings Valid_Mode1() {
    Clipping_Settings s{};
    s.Sampling_Freq = 10e6;
    s.Clip_Ratio = 0.8;
    s.Band_Upper = 2e6;
    s.Band_Lower = 1e6;
    s.IF_Freq = 0.0;
    s.Clip_Mode = 1;
    return s;
}

// Ratio 0.5 sets 0x002, mode 3 sets 0x020 and output format 2 sets 0x100, so the word is
// 0x80000122: the check goes on after its first finding.
TEST(CheckClippingSettings, CollectsEveryRejectedItem) {
    Clipping_Settings s = Valid_Mode1();
    s.Clip_Ratio = 0.5;
    s.Clip_Mode = 3;
    EXPECT_EQ(Check_Clipping_Settings(s, 0, 2), 0x80000000u | 0x002u | 0x020u | 0x100u);
}

TEST(CheckClippingSettings, EachBitFromItsOwnField) {
    struct Case {
        const char* name;
        void (*change)(Clipping_Settings&);
        int32_t input_format, output_format;
        uint32_t flags;
    };
    // The limits themselves are accepted: 2e8, 0.7 and 1.0. NaN is rejected for the frequency,
    // ratio and IF, but NaN band edges pass.
    const Case cases[] = {
        {"valid", [](Clipping_Settings&) {}, 0, 0, 0},
        {"fs above 2e8", [](Clipping_Settings& s) { s.Sampling_Freq = 200000000.5; }, 0, 0, 0x001},
        {"fs exactly 2e8", [](Clipping_Settings& s) { s.Sampling_Freq = 200000000.0; }, 0, 0, 0},
        {"fs NaN", [](Clipping_Settings& s) { s.Sampling_Freq = NAN; }, 0, 0, 0x001},
        {"fs negative", [](Clipping_Settings& s) { s.Sampling_Freq = -1.0; }, 0, 0, 0},
        {"ratio 0.7", [](Clipping_Settings& s) { s.Clip_Ratio = 0.7; }, 0, 0, 0},
        {"ratio 1.0", [](Clipping_Settings& s) { s.Clip_Ratio = 1.0; }, 0, 0, 0},
        {"ratio 0.6999", [](Clipping_Settings& s) { s.Clip_Ratio = 0.6999; }, 0, 0, 0x002},
        {"ratio 1.0001", [](Clipping_Settings& s) { s.Clip_Ratio = 1.0001; }, 0, 0, 0x002},
        {"ratio NaN", [](Clipping_Settings& s) { s.Clip_Ratio = NAN; }, 0, 0, 0x002},
        {"band order", [](Clipping_Settings& s) { s.Band_Lower = 3e6; }, 0, 0, 0x004},
        {"band NaN",
         [](Clipping_Settings& s) {
             s.Band_Lower = NAN;
             s.Band_Upper = NAN;
         },
         0, 0, 0},
        {"IF above", [](Clipping_Settings& s) { s.IF_Freq = 100000000.5; }, 0, 0, 0x008},
        {"IF below", [](Clipping_Settings& s) { s.IF_Freq = -100000000.5; }, 0, 0, 0x008},
        {"IF NaN", [](Clipping_Settings& s) { s.IF_Freq = NAN; }, 0, 0, 0x008},
        {"edges at zero",
         [](Clipping_Settings& s) {
             s.Band_Upper = 0.0;
             // Within the tolerance this counts as zero, and it is below the upper edge, so the
             // order bit 0x004 stays clear and 0x010 stands alone.
             s.Band_Lower = -1e-13;
         },
         0, 0, 0x010},
        {"edges at zero, ratio given",
         [](Clipping_Settings& s) {
             s.Band_Upper = 0.0;
             s.Band_Lower = 0.0;
             // With a ratio given, none has to be derived from the width of the band, so edges at
             // zero are accepted.
             s.Bandwidth_Ratio = 4;
         },
         0, 0, 0},
        {"mode 2", [](Clipping_Settings& s) { s.Clip_Mode = 2; }, 0, 0, 0x020},
        {"marker 1 mode 3", [](Clipping_Settings& s) { s.Marker1_Mode = 3; }, 0, 0, 0x040},
        {"marker 2 mode -1", [](Clipping_Settings& s) { s.Marker2_Mode = -1; }, 0, 0, 0x040},
        {"input format", [](Clipping_Settings&) {}, 2, 0, 0x080},
        {"output format", [](Clipping_Settings&) {}, 0, -1, 0x100},
    };
    for (const Case& c : cases) {
        Clipping_Settings s = Valid_Mode1();
        c.change(s);
        const uint32_t expected = c.flags == 0 ? 0 : (c.flags | 0x80000000u);
        EXPECT_EQ(Check_Clipping_Settings(s, c.input_format, c.output_format), expected) << c.name;
    }
}

// In mode 1 these values would set 0x001, 0x004 and 0x008. The ratio of 0.9 and the formats of 1
// are within their ranges, so the word is 0.
TEST(CheckClippingSettings, Mode0LeavesFrequenciesAndBandUnchecked) {
    Clipping_Settings s{};
    s.Clip_Ratio = 0.9;
    s.Clip_Mode = 0;
    s.Sampling_Freq = 1e9;
    s.Band_Lower = 5e6;
    s.Band_Upper = 1e6;
    s.IF_Freq = 5e8;
    EXPECT_EQ(Check_Clipping_Settings(s, 1, 1), 0u);
}

}  // namespace
}  // namespace oskel
