/*
 * Checks the steps that turn points into a transmit block: placing values on FFT bins, prepending
 * a cyclic prefix and shaping the block edges. Small inputs with known results show which elements
 * are written and which keep their old contents. The prefix and the window are also run with one
 * buffer as both input and output. Each function's limits are tied to its status codes.
 */
#include "signal_library/ofdm_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace oskel {
namespace {

TEST(PlaceOnBins, NegativeIndicesCountFromTheTop) {
    // The sentinel -5 exposes bins that were not written. Placement leaves them as they are, so a
    // caller has to clear the spectrum beforehand.
    std::vector<double> re(256, -5.0), im(256, -5.0);
    // With 64 * 4 = 256 bins, -1 lands on bin 255 and -32 on bin 224.
    const int32_t indices[] = {0, 1, -1, -32};
    const double vr[] = {1, 2, 3, 4}, vi[] = {-1, -2, -3, -4};
    ASSERT_EQ(Place_On_Bins(4, vr, vi, indices, 64, 4, re.data(), im.data()), 0);
    EXPECT_EQ(re[0], 1);
    EXPECT_EQ(re[1], 2);
    EXPECT_EQ(re[255], 3);
    EXPECT_EQ(im[224], -4);
    int written = 0;
    for (double v : re) written += v != -5.0;
    EXPECT_EQ(written, 4);

    std::vector<double> spectrum(256, 0.5);
    const int32_t values[] = {-1, 7, 0, 2};
    ASSERT_EQ(Place_Integers_On_Bins(4, values, indices, 64, 4, spectrum.data()), 0);
    EXPECT_EQ(spectrum[0], -1.0);
    EXPECT_EQ(spectrum[224], 2.0);
}

TEST(PlaceOnBins, Checks) {
    std::vector<double> re(256, -5.0), im(256, -5.0);
    const int32_t indices[] = {0, 1, 256, -257};
    const double v[] = {1, 2, 3, 4};
    EXPECT_EQ(Place_On_Bins(4, v, v, indices, 1025, 4, re.data(), im.data()), 1);
    EXPECT_EQ(Place_On_Bins(65, v, v, indices, 64, 4, re.data(), im.data()), 2);
    EXPECT_EQ(Place_On_Bins(0, v, v, indices, 64, 4, re.data(), im.data()), 2);
    EXPECT_EQ(Place_On_Bins(4, v, v, indices, 64, 3, re.data(), im.data()), 3);
    EXPECT_EQ(Place_On_Bins(4, v, v, indices, 64, 129, re.data(), im.data()), 3);
    // A count of 3 keeps -257 out of play, so index 256 alone causes the refusal.
    EXPECT_EQ(Place_On_Bins(3, v, v, indices, 64, 4, re.data(), im.data()), 4) << "bin 256 of 256";
    // The null values pointer must not be read: the bad indices have to be found before any value
    // is fetched.
    EXPECT_EQ(Place_Integers_On_Bins(4, nullptr, indices, 64, 4, re.data()), 4);
    // Index 0 is valid, yet its bin is untouched, so a bad index later in the list must stop the
    // call before the first write.
    EXPECT_EQ(re[0], -5.0);
}

TEST(AddCyclicPrefix, LastSamplesThenTheBlockAlsoInPlace) {
    std::vector<double> in(128), out(160);
    for (int i = 0; i < 128; ++i) in[i] = i;
    ASSERT_EQ(Add_Cyclic_Prefix(128, 32, in.data(), out.data()), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 96 + i);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(out[32 + i], i);
    // The buffer holds the block in its first 128 places and needs room for 160. Source and
    // destination overlap, so the block has to move up by 32 without losing samples still to be
    // copied.
    std::vector<double> same(160);
    for (int i = 0; i < 128; ++i) same[i] = i;
    ASSERT_EQ(Add_Cyclic_Prefix(128, 32, same.data(), same.data()), 0);
    EXPECT_EQ(same, out);
    std::vector<double> doubled(256);
    ASSERT_EQ(Add_Cyclic_Prefix(128, 128, in.data(), doubled.data()), 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(doubled[i], i % 128);
    EXPECT_EQ(Add_Cyclic_Prefix(128, 31, in.data(), out.data()), 2);
    EXPECT_EQ(Add_Cyclic_Prefix(127, 32, in.data(), out.data()), 1);
    EXPECT_EQ(Add_Cyclic_Prefix(128, 129, in.data(), out.data()), 2);
}

TEST(WindowBlockEdges, Sin2RampsAtBothEnds) {
    std::vector<double> ones(128, 1.0), out(128);
    ASSERT_EQ(Window_Block_Edges(128, 2, ones.data(), out.data()), 0);
    EXPECT_NEAR(out[0], 0.5, 1e-15);
    EXPECT_NEAR(out[127], 0.5, 1e-15);
    for (int i = 1; i < 127; ++i) EXPECT_EQ(out[i], 1.0);
    // Half the ramp length, rounded down, is shaped at each end, so 3 gives the same single sample
    // as 2.
    std::vector<double> three(128);
    ASSERT_EQ(Window_Block_Edges(128, 3, ones.data(), three.data()), 0);
    EXPECT_EQ(three, out);
    ASSERT_EQ(Window_Block_Edges(128, 8, ones.data(), out.data()), 0);
    // A ramp of 8 shapes four samples per end with sin^2(pi / 4 + d * pi / 16), where d counts
    // inwards from the edge: 0.5 at d = 0 and sin^2(7 pi / 16) at d = 3.
    const double expected[4] = {0.5, std::pow(std::sin(5 * std::numbers::pi / 16), 2),
                                std::pow(std::sin(3 * std::numbers::pi / 8), 2),
                                std::pow(std::sin(7 * std::numbers::pi / 16), 2)};
    for (int d = 0; d < 4; ++d) {
        EXPECT_NEAR(out[d], expected[d], 1e-15);
        EXPECT_NEAR(out[127 - d], expected[d], 1e-15);
    }
    EXPECT_EQ(out[4], 1.0);
    std::vector<double> same(128, 2.0);
    // A ramp of 1 halves to zero samples, so the block is copied unchanged.
    ASSERT_EQ(Window_Block_Edges(128, 1, same.data(), same.data()), 0);
    EXPECT_EQ(same[0], 2.0);
    ASSERT_EQ(Window_Block_Edges(128, 1, same.data(), out.data()), 0);
    EXPECT_EQ(out, same);
    EXPECT_EQ(Window_Block_Edges(128, 128, ones.data(), out.data()), 2);
    EXPECT_EQ(Window_Block_Edges(128, 0, ones.data(), out.data()), 2);
    EXPECT_EQ(Window_Block_Edges(127, 4, ones.data(), out.data()), 1);
}

}  // namespace
}  // namespace oskel
