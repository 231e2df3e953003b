#include "brevast/clipping_work_area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace oskel {
namespace {

TEST(WorkArea, SizeAndLayoutForEvenAndOddCounts) {
    size_t bytes = 0;
    ASSERT_TRUE(Work_Area_Bytes(1000, &bytes));
    EXPECT_EQ(bytes, 577816u);
    std::vector<double> block((bytes + 7) / 8);
    const Gain_Region gain = Layout_Gain_Region(block.data(), 1000);
    auto* start = reinterpret_cast<unsigned char*>(block.data());
    EXPECT_EQ(reinterpret_cast<unsigned char*>(gain.gain_index) - start, 8 * (3000 + 65536));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(gain.phase) - start, 8000);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(gain.gain_table) - start, 16000);
    const Filter_Region filter = Layout_Filter_Region(gain.end, 1000);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(filter.envelope) - reinterpret_cast<unsigned char*>(gain.gain_index),
              4000);
    EXPECT_EQ(filter.end - start, 577816);

    // Odd counts: 4 bytes of padding keep the filter region's reals aligned.
    ASSERT_TRUE(Work_Area_Bytes(1001, &bytes));
    EXPECT_EQ(bytes, 52u * 1001 + 525816 + 4);
    std::vector<double> odd((bytes + 7) / 8);
    const Gain_Region g = Layout_Gain_Region(odd.data(), 1001);
    const Filter_Region f = Layout_Filter_Region(g.end, 1001);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.envelope) % 8, 0u);
    EXPECT_LE(f.end - reinterpret_cast<unsigned char*>(odd.data()), static_cast<std::ptrdiff_t>(bytes));

    EXPECT_FALSE(Work_Area_Bytes(SIZE_MAX / 8, &bytes));
}

TEST(DesignClippingFilter, TapsFromTheBandwidthRatio) {
    const int32_t n = 200;
    size_t bytes = 0;
    ASSERT_TRUE(Work_Area_Bytes(n, &bytes));
    std::vector<double> block((bytes + 7) / 8);
    const Filter_Region filter = Layout_Filter_Region(Layout_Gain_Region(block.data(), n).end, n);

    ASSERT_EQ(Design_Clipping_Filter(block.data(), 4, n), 0);
    const std::vector<double> four(filter.taps, filter.taps + CLIP_FILTER_TAPS);
    EXPECT_EQ(four[95], 1.0);
    ASSERT_EQ(Design_Clipping_Filter(block.data(), 5, n), 0);
    EXPECT_EQ(std::vector<double>(filter.taps, filter.taps + CLIP_FILTER_TAPS), four) << "5 / 2 = 2 as for 4";

    ASSERT_EQ(Design_Clipping_Filter(block.data(), 20, n), 0);
    EXPECT_NEAR(filter.taps[85], 0.0, 1e-15);
    EXPECT_NEAR(filter.taps[105], 0.0, 1e-15);
    double sum = 0.0;
    for (int k = 0; k < CLIP_FILTER_TAPS; ++k) sum += filter.taps[k];
    EXPECT_NEAR(sum, 10.0, 0.05) << "d.c. gain about S";

    for (int32_t ratio : {0, 1, -1}) EXPECT_EQ(Design_Clipping_Filter(block.data(), ratio, n), 2) << ratio;
}

TEST(FixedLowpassTaps, SymmetricWithTheListedSum) {
    double taps[FIXED_LOWPASS_TAPS + 1];
    taps[FIXED_LOWPASS_TAPS] = -1.0;
    Load_Fixed_Lowpass_Taps(taps);
    EXPECT_EQ(taps[FIXED_LOWPASS_TAPS], -1.0);
    double sum = 0.0;
    for (int k = 0; k < FIXED_LOWPASS_TAPS; ++k) {
        EXPECT_EQ(taps[k], taps[FIXED_LOWPASS_TAPS - 1 - k]);
        sum += taps[k];
    }
    EXPECT_NEAR(sum, 0.994193, 5e-6);
    EXPECT_EQ(taps[70], 0.140885);
    EXPECT_EQ(taps[0], 0.003178);
}

}  // namespace
}  // namespace oskel
