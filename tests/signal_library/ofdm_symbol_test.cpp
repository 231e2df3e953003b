// One OFDM symbol built the way a user composes the library: PN bits,
// packed, Gray-mapped and scaled 16-QAM points, placed on bins, inverse
// FFT, cyclic prefix and edge window; a forward FFT must give the points back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal_library/fft.h"
#include "signal_library/ofdm_helpers.h"
#include "signal_library/pn_sequences.h"
#include "signal_library/symbol_mapping.h"

namespace oskel {
namespace {

TEST(OfdmSymbol, SubcarriersComeBackThroughTheForwardTransform) {
    const int32_t subcarriers = 64, oversampling = 4, bins = subcarriers * oversampling;
    const int32_t used = 48, prefix = 64, ramp = 16;

    std::vector<int32_t> bits(used * 4);
    int32_t state = 0x1FF;
    ASSERT_EQ(Generate_Pn9(static_cast<int32_t>(bits.size()), &state, bits.data()), 0);
    std::vector<int32_t> symbols(used), gray(used), level_i(used), level_q(used);
    ASSERT_EQ(Pack_Bits_To_Symbols(static_cast<int32_t>(bits.size()), bits.data(), MOD_QAM16, used, symbols.data()), 0);
    ASSERT_EQ(Gray_Map_Symbols(used, symbols.data(), gray.data()), 0);
    ASSERT_EQ(Map_Symbols_To_Levels(used, gray.data(), MOD_QAM16, level_i.data(), level_q.data()), 0);
    std::vector<double> point_i(used), point_q(used);
    ASSERT_EQ(Scale_Levels(used, level_i.data(), MOD_QAM16, point_i.data()), 0);
    ASSERT_EQ(Scale_Levels(used, level_q.data(), MOD_QAM16, point_q.data()), 0);

    // Sub-carriers -24 .. -1 and 1 .. 24, d.c. left empty.
    std::vector<int32_t> indices;
    for (int32_t k = -24; k <= 24; ++k) {
        if (k != 0) indices.push_back(k);
    }
    std::vector<double> re(bins), im(bins);
    ASSERT_EQ(Zero_Real_Array(bins, re.data()), 0);
    ASSERT_EQ(Zero_Real_Array(bins, im.data()), 0);
    ASSERT_EQ(Place_On_Bins(used, point_i.data(), point_q.data(), indices.data(), subcarriers, oversampling, re.data(),
                            im.data()),
              0);
    ASSERT_EQ(Fft_Transform(bins, re.data(), im.data(), FFT_INVERSE), 0);

    std::vector<double> tx_i(bins + prefix), tx_q(bins + prefix);
    ASSERT_EQ(Add_Cyclic_Prefix(bins, prefix, re.data(), tx_i.data()), 0);
    ASSERT_EQ(Add_Cyclic_Prefix(bins, prefix, im.data(), tx_q.data()), 0);
    ASSERT_EQ(Window_Block_Edges(bins + prefix, ramp, tx_i.data(), tx_i.data()), 0);
    ASSERT_EQ(Window_Block_Edges(bins + prefix, ramp, tx_q.data(), tx_q.data()), 0);

    // The receiver drops the prefix (the window only touched its first
    // samples and the block's last ramp / 2 samples, which we exclude by
    // taking the block from the middle of the prefix).
    const int32_t start = prefix / 2;
    std::vector<double> rx_re(tx_i.begin() + start, tx_i.begin() + start + bins);
    std::vector<double> rx_im(tx_q.begin() + start, tx_q.begin() + start + bins);
    ASSERT_EQ(Fft_Transform(bins, rx_re.data(), rx_im.data(), FFT_FORWARD), 0);
    for (int32_t i = 0; i < used; ++i) {
        const int32_t b = indices[i] >= 0 ? indices[i] : bins + indices[i];
        // Starting half a prefix early delays the block: each bin turns by
        // e^{-j 2 pi b (prefix / 2) / bins}.
        const double turn = -2 * M_PI * b * (prefix - start) / bins;
        const double expected_re = point_i[i] * std::cos(turn) - point_q[i] * std::sin(turn);
        const double expected_im = point_i[i] * std::sin(turn) + point_q[i] * std::cos(turn);
        EXPECT_NEAR(rx_re[b], expected_re, 1e-12) << indices[i];
        EXPECT_NEAR(rx_im[b], expected_im, 1e-12) << indices[i];
    }
}

}  // namespace
}  // namespace oskel
