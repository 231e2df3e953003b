#include "brevast/sample_quantisation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oskel {
namespace {

TEST(QuantiseSamples, MapsThePeakRangeOntoTheCodes) {
    double values[] = {-1.0, 0.0, 0.5, 1.0};
    int32_t codes[4] = {};
    ASSERT_EQ(Quantise_Samples(values, codes, 4, 1.0, QUANT_BITS), 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 8191);
    EXPECT_EQ(codes[2], 12287);
    EXPECT_EQ(codes[3], 16382);
    EXPECT_NEAR(values[3], 16383.0 * (1.0 / (1.0 + 1e-12) + 1.0) * 0.5, 1e-9) << "scaled value kept";
}

TEST(QuantiseSamples, ZeroPeakWithZeroValues) {
    double values[3] = {0.0, 0.0, 0.0};
    int32_t codes[3] = {};
    ASSERT_EQ(Quantise_Samples(values, codes, 3, 0.0, QUANT_BITS), 0);
    for (int32_t c : codes) EXPECT_EQ(c, 8191);
}

TEST(QuantiseSamples, OutOfRangeOrNaNWritesNoCode) {
    for (double bad : {1.0000001, -1.0000001, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        double values[] = {0.5, bad, 0.25};
        int32_t codes[3] = {-7, -7, -7};
        EXPECT_EQ(Quantise_Samples(values, codes, 3, 1.0, QUANT_BITS), 1);
        for (int32_t c : codes) EXPECT_EQ(c, -7);
        EXPECT_EQ(values[2], 0.25) << "values after the offending one are untouched";
    }
}

TEST(QuantiseSamples, EmptyAndUnsupportedWidths) {
    int32_t code = -7;
    EXPECT_EQ(Quantise_Samples(nullptr, &code, 0, 1.0, QUANT_BITS), 0);
    double value = 1.0;
    EXPECT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 32), 1);
    EXPECT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 0), 1);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(value, 1.0);
    ASSERT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 31), 0);
    EXPECT_EQ(code, 2147483646);
}

}  // namespace
}  // namespace oskel
