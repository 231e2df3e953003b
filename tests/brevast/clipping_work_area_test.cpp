#include "brevast/clipping_work_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/filter_response.h"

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

// Every array of the work area has its own count of elements, in the listed
// order, without overlapping the next, inside the block that Work_Area_Bytes
// sizes, with its reals 8-byte aligned: whatever the engine writes into one
// array cannot reach another or leave the block.
TEST(WorkArea, ArraysInOrderDisjointAlignedAndInsideTheBlock) {
    for (int32_t n : {1, 2, 95, 96, 1000, 1001, 4097}) {
        size_t bytes = 0;
        ASSERT_TRUE(Work_Area_Bytes(static_cast<size_t>(n), &bytes));
        std::vector<double> block((bytes + 7) / 8);
        const auto* start = reinterpret_cast<const unsigned char*>(block.data());
        const Gain_Region g = Layout_Gain_Region(block.data(), n);
        const Filter_Region f = Layout_Filter_Region(g.end, n);
        struct Array {
            const char* name;
            const void* first;
            size_t bytes;
        };
        const size_t reals = 8 * static_cast<size_t>(n);
        const Array arrays[] = {
            {"envelope scratch", g.envelope_scratch, reals},
            {"phase", g.phase, reals},
            {"gain table", g.gain_table, 8 * static_cast<size_t>(GAIN_TABLE_SIZE)},
            {"position", g.position, reals},
            {"gain index", g.gain_index, 4 * static_cast<size_t>(n)},
            {"envelope", f.envelope, reals},
            {"clipped", f.clipped, reals},
            {"filtered", f.filtered, reals},
            {"taps", f.taps, 8 * static_cast<size_t>(CLIP_FILTER_TAPS)},
        };
        std::ptrdiff_t previous_end = 0;
        for (const Array& a : arrays) {
            const std::ptrdiff_t offset = static_cast<const unsigned char*>(a.first) - start;
            const std::string where = std::string(a.name) + ", n " + std::to_string(n);
            EXPECT_GE(offset, previous_end) << where;
            EXPECT_EQ(offset % (a.first == g.gain_index ? 4 : 8), 0) << where;
            previous_end = offset + static_cast<std::ptrdiff_t>(a.bytes);
            EXPECT_LE(previous_end, static_cast<std::ptrdiff_t>(bytes)) << where;
        }
        EXPECT_EQ(g.end, reinterpret_cast<const unsigned char*>(g.gain_index + n)) << "gain region end, n " << n;
        EXPECT_EQ(f.end - start, previous_end) << "filter region end, n " << n;
    }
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

// The shaping filter is a raised cosine of roll-off 0.1 at S = ratio / 2
// samples per symbol with a d.c. gain of S: its spectrum, from the taps the
// design leaves in the work area, is flat over the band, one half (-6 dB) at
// the band edge 1 / (2S) and near zero from 1.1 / (2S). The tolerances hold
// the truncation to 191 taps, 95 / S symbols each side; at S = 2 the
// stopband lies below -56 dB.
TEST(DesignClippingFilter, SpectrumIsTheRaisedCosineOfTheBand) {
    const int32_t n = 200;
    size_t bytes = 0;
    ASSERT_TRUE(Work_Area_Bytes(n, &bytes));
    std::vector<double> block((bytes + 7) / 8);
    const Filter_Region filter = Layout_Filter_Region(Layout_Gain_Region(block.data(), n).end, n);
    struct Case {
        int32_t bandwidth_ratio, sps;
        double tolerance;
    };
    for (const Case& c :
         {Case{4, 2, 1.5e-3}, Case{5, 2, 1.5e-3}, Case{8, 4, 5e-3}, Case{9, 4, 5e-3}, Case{20, 10, 4e-2}}) {
        ASSERT_EQ(Design_Clipping_Filter(block.data(), c.bandwidth_ratio, n), 0);
        const auto fit = oskel_test::Fit_Raised_Cosine(filter.taps, CLIP_FILTER_TAPS, c.sps, c.sps, 0.1);
        const std::string name = "bandwidth ratio " + std::to_string(c.bandwidth_ratio);
        EXPECT_LE(fit.passband, c.tolerance) << name;
        EXPECT_LE(fit.transition, c.tolerance) << name;
        EXPECT_LE(fit.stopband, c.tolerance) << name;
        EXPECT_NEAR(20 * std::log10(fit.edge), 20 * std::log10(0.5), 20 * std::log10(1 + 2 * c.tolerance)) << name;
    }
}

// The fixed set is a low-pass filter for a band of 1/16 of the sampling
// rate: measured from its taps, the passband to 0.06 cycles per sample stays
// within +-0.0058 of 1 (+-0.05 dB), the response halves near 0.0705 and
// stays below 0.0102 (-39.8 dB) from 0.08 on. The figures are pinned with a
// small margin; the sum pins each tap to its listed six decimals.
TEST(FixedLowpassTaps, SymmetricLowPassWithTheListedSum) {
    double taps[FIXED_LOWPASS_TAPS + 1];
    taps[FIXED_LOWPASS_TAPS] = -1.0;
    Load_Fixed_Lowpass_Taps(taps);
    EXPECT_EQ(taps[FIXED_LOWPASS_TAPS], -1.0) << "exactly 141 taps written";
    double sum = 0.0;
    for (int k = 0; k < FIXED_LOWPASS_TAPS; ++k) {
        EXPECT_EQ(taps[k], taps[FIXED_LOWPASS_TAPS - 1 - k]);
        sum += taps[k];
    }
    EXPECT_NEAR(sum, 0.994193, 5e-7);

    double passband = 0.0, stopband = 0.0, half = -1.0;
    for (int i = 0; i <= 4000; ++i) {
        const double f = 0.5 * i / 4000;
        const double a = oskel_test::Zero_Phase_Response(taps, FIXED_LOWPASS_TAPS, f);
        if (f <= 0.06) passband = std::max(passband, std::fabs(a - 1.0));
        if (f >= 0.08) stopband = std::max(stopband, std::fabs(a));
        if (half < 0.0 && a < 0.5) half = f;
    }
    EXPECT_LE(passband, 0.0065);
    EXPECT_GE(passband, 0.005) << "an equiripple passband, not a flat one";
    EXPECT_LE(stopband, 0.011);
    EXPECT_NEAR(half, 0.0705, 0.001);
}

}  // namespace
}  // namespace oskel
