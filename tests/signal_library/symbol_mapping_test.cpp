#include "signal_library/symbol_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace oskel {
namespace {

TEST(GrayTable, InvertsTheReflectedGrayCode) {
    // s ^ (s >> 1) is the Gray code of s, and the table leads back from code to number: 2 has the
    // code 3, so entry 3 is 2.
    for (int32_t s = 0; s < 256; ++s) EXPECT_EQ(Gray_Table[s ^ (s >> 1)], s) << s;
    const int32_t start[] = {0, 1, 3, 2, 7, 6, 4, 5, 15, 14, 12, 13, 8, 9, 11, 10};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Gray_Table[k], start[k]);
    std::vector<int32_t> symbols = {2, 3, 128, 255, 0, 1}, out(6);
    ASSERT_EQ(Gray_Map_Symbols(6, symbols.data(), out.data()), 0);
    // Each output bit is the XOR of the input bits from the top down to it: 10000000 becomes
    // 11111111 (255), and 11111111 becomes 10101010 (170).
    EXPECT_EQ(out, (std::vector<int32_t>{3, 2, 255, 170, 0, 1}));
    ASSERT_EQ(Gray_Map_Symbols(6, symbols.data(), symbols.data()), 0) << "in place";
    EXPECT_EQ(symbols, out);
}

TEST(LevelTables, UnitAveragePowerAndTheSerpentine) {
    for (int32_t m = 0; m < MODULATION_COUNT; ++m) {
        const int points = 1 << Bits_Per_Symbol[m];
        double power = 0;
        for (int n = 0; n < points; ++n) {
            const double i = Norm_Factor[m] * Level_Table_I[m][n];
            const double q = Norm_Factor[m] * Level_Table_Q[m][n];
            power += i * i + q * q;
        }
        EXPECT_NEAR(power / points, 1.0, 1e-15) << m;
    }
    const int32_t qpsk_i[] = {-1, -1, 1, 1}, qpsk_q[] = {-1, 1, 1, -1};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(Level_Table_I[MOD_QPSK][n], qpsk_i[n]);
        EXPECT_EQ(Level_Table_Q[MOD_QPSK][n], qpsk_q[n]);
    }
    const int32_t qam16_q[] = {-3, -1, 1, 3, 3, 1, -1, -3, -3, -1, 1, 3, 3, 1, -1, -3};
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(Level_Table_I[MOD_QAM16][n], -3 + 2 * (n / 4));
        EXPECT_EQ(Level_Table_Q[MOD_QAM16][n], qam16_q[n]);
    }
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(Level_Table_I[MOD_BPSK][n], Level_Table_I[MOD_BPSK_ALT][n]);
        EXPECT_EQ(Level_Table_Q[MOD_BPSK_ALT][n], 0);
    }
}

TEST(GrayMappedConstellation, NeighboursDifferInOneBit) {
    for (int32_t m : {MOD_QPSK, MOD_QAM16, MOD_QAM64, MOD_QAM256}) {
        const int points = 1 << Bits_Per_Symbol[m];
        for (int a = 0; a < points; ++a) {
            for (int b = 0; b < points; ++b) {
                const int ga = Gray_Table[a], gb = Gray_Table[b];
                const int di = std::abs(Level_Table_I[m][ga] - Level_Table_I[m][gb]);
                const int dq = std::abs(Level_Table_Q[m][ga] - Level_Table_Q[m][gb]);
                // Levels lie 2 apart, so a sum of 2 is one step along one axis. In 16-QAM, symbols
                // 1 and 3 go to indices 1 and 2, the points (-3, -1) and (-3, 1), and differ in
                // one bit. Mistaking a point for its neighbour then costs a single bit.
                if (di + dq == 2) {
                    EXPECT_EQ(__builtin_popcount(a ^ b), 1) << m << ": " << a << " " << b;
                }
            }
        }
    }
}

TEST(PackBitsToSymbols, FirstBitMostSignificant) {
    std::vector<int32_t> bits = {1, 0, 1, 1, 0, 0, 0, 1};
    bits.resize(24, 0);
    bits[8] = 3;  // only bit 0 counts
    std::vector<int32_t> symbols(6);
    // The groups are 1011 = 11, 0001 = 1 and 1000 = 8, the last led by the entry 3, whose low bit
    // is 1.
    ASSERT_EQ(Pack_Bits_To_Symbols(24, bits.data(), MOD_QAM16, 6, symbols.data()), 0);
    EXPECT_EQ(symbols[0], 11);
    EXPECT_EQ(symbols[1], 1);
    EXPECT_EQ(symbols[2], 8);
    std::vector<int32_t> many(36, 1);
    // Six 64-QAM symbols need 36 bits, so 35 are too few.
    EXPECT_EQ(Pack_Bits_To_Symbols(35, many.data(), MOD_QAM64, 6, symbols.data()), 3);
    EXPECT_EQ(Pack_Bits_To_Symbols(36, many.data(), MOD_QAM64, 6, symbols.data()), 0);
    // Both the count 5 and the modulation 9 are refused values; the count is reported first.
    EXPECT_EQ(Pack_Bits_To_Symbols(36, many.data(), 9, 5, symbols.data()), 1);
    EXPECT_EQ(Pack_Bits_To_Symbols(36, many.data(), 6, 6, symbols.data()), 2);
    std::vector<int32_t> a(6), b(6);
    ASSERT_EQ(Pack_Bits_To_Symbols(6, bits.data(), MOD_BPSK, 6, a.data()), 0);
    ASSERT_EQ(Pack_Bits_To_Symbols(6, bits.data(), MOD_BPSK_ALT, 6, b.data()), 0);
    EXPECT_EQ(a, b);
}

TEST(DifferentialEncodeSymbols, RunningSumModuloTheAlphabet) {
    const std::vector<int32_t> in = {1, 1, 1, 1, 0, 2};
    std::vector<int32_t> out(6);
    int32_t previous = 3;
    // From 3, adding 1 modulo 4 gives 0, 1, 2, 3; then 0 keeps 3, and 2 gives 5 mod 4 = 1. The
    // last output is written back to previous, which lets the next call go on from it.
    ASSERT_EQ(Differential_Encode_Symbols(6, MOD_QPSK, &previous, in.data(), out.data()), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2, 3, 3, 1}));
    EXPECT_EQ(previous, 1);
    // In pieces, passing the previous symbol on.
    std::vector<int32_t> long_in(12), whole(12), pieces(12);
    for (int i = 0; i < 12; ++i) long_in[i] = (5 * i + 3) % 16;
    int32_t p1 = 0, p2 = 0;
    Differential_Encode_Symbols(12, MOD_QAM16, &p1, long_in.data(), whole.data());
    Differential_Encode_Symbols(6, MOD_QAM16, &p2, long_in.data(), pieces.data());
    Differential_Encode_Symbols(6, MOD_QAM16, &p2, long_in.data() + 6, pieces.data() + 6);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(Differential_Encode_Symbols(5, MOD_QPSK, &p1, in.data(), out.data()), 1);
    EXPECT_EQ(Differential_Encode_Symbols(6, -1, &p1, in.data(), out.data()), 2);
}

TEST(MapAndScale, QpskThroughTheGrayStep) {
    std::vector<int32_t> symbols = {0, 1, 2, 3, 0, 0}, gray(6), li(6), lq(6);
    ASSERT_EQ(Gray_Map_Symbols(6, symbols.data(), gray.data()), 0);
    ASSERT_EQ(Map_Symbols_To_Levels(6, gray.data(), MOD_QPSK, li.data(), lq.data()), 0);
    const int32_t ei[] = {-1, -1, 1, 1}, eq[] = {-1, 1, -1, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(li[k], ei[k]);
        EXPECT_EQ(lq[k], eq[k]);
    }
    std::vector<double> scaled(6);
    ASSERT_EQ(Scale_Levels(6, li.data(), MOD_QPSK, scaled.data()), 0);
    EXPECT_EQ(scaled[2], 0.7071067811865476);
    std::vector<int32_t> level15(6, 15);
    ASSERT_EQ(Scale_Levels(6, level15.data(), MOD_QAM256, scaled.data()), 0);
    EXPECT_EQ(scaled[0], 15 * 0.07669649888473705);
}

TEST(MapAndScale, OutOfTableValuesAreRefused) {
    std::vector<int32_t> symbols = {0, 1, 2, 3, 4, 0}, out(6, -9), li(6, -9), lq(6, -9);
    // Symbol 4 is past QPSK's last index, 3. The four valid symbols before it must not be written
    // either, so the whole input has to be checked before any output.
    EXPECT_EQ(Map_Symbols_To_Levels(6, symbols.data(), MOD_QPSK, li.data(), lq.data()), 3);
    EXPECT_EQ(li[0], -9);
    symbols[4] = 256;
    EXPECT_EQ(Gray_Map_Symbols(6, symbols.data(), out.data()), 2);
    symbols[4] = -1;
    EXPECT_EQ(Gray_Map_Symbols(6, symbols.data(), out.data()), 2);
    EXPECT_EQ(out[0], -9);
    EXPECT_EQ(Map_Symbols_To_Levels(6, symbols.data(), 6, li.data(), lq.data()), 2);
    // The count is refused before either array is touched: the input holds 6 entries and the
    // output is null.
    EXPECT_EQ(Scale_Levels(1048577, symbols.data(), 0, nullptr), 1);
}

// Worked by hand from the serpentine square: the upper half of the symbol's
// bits give the I level index u, the lower half v, Q rising with v on even
// rows and falling on odd ones; with the Gray step the symbol is first
// replaced by the number whose Gray code it is (its prefix XOR).
TEST(MapBitsMixedModulation, WorkedPointsPerSymbolWithAndWithoutGray) {
    const int32_t modulations[] = {MOD_BPSK, MOD_QPSK, MOD_QAM16, MOD_QAM256, MOD_QAM64, MOD_BPSK_ALT};
    // 1 | 01 | 1001 | 11001011 | 011010 | 1, then two bits left over.
    const int32_t bits[] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0};
    const double qpsk = 0.7071067811865476, qam16 = 0.31622776601683794, qam256 = 0.07669649888473705,
                 qam64 = 0.1543033499620919;
    struct Point {
        double i, q;
    };
    struct Case {
        int32_t gray;
        Point points[6];
    };
    // With h bits in each half, I = 2u + 1 - 2^h, and Q is the same in v, negated on odd rows. For
    // 203, h is 4: u = 12 gives 24 - 15 = 9 and v = 11 gives 22 - 15 = 7. For 26, h is 3: u = 3
    // gives -1, and v = 2 gives -3, negated to 3.
    const Case cases[] = {
        // 1; 1 (u 0, v 1); 9 (u 2, v 1); 203 (u 12, v 11); 26 (u 3, v 2, odd row); 1.
        {0,
         {{1, 0},
          {-1 * qpsk, 1 * qpsk},
          {1 * qam16, -1 * qam16},
          {9 * qam256, 7 * qam256},
          {-1 * qam64, 3 * qam64},
          {1, 0}}},
        // Prefix XOR: 1; 1; 1001 -> 14 (u 3, v 2, odd row); 11001011 -> 141
        // (u 8, v 13); 011010 -> 19 (u 2, v 3); 1.
        {1,
         {{1, 0},
          {-1 * qpsk, 1 * qpsk},
          {3 * qam16, -1 * qam16},
          {1 * qam256, 11 * qam256},
          {-3 * qam64, -1 * qam64},
          {1, 0}}},
    };
    for (const Case& c : cases) {
        double i_out[6], q_out[6];
        ASSERT_EQ(Map_Bits_Mixed_Modulation(6, modulations, bits, 22, c.gray, i_out, q_out), 0);
        for (int k = 0; k < 6; ++k) {
            EXPECT_DOUBLE_EQ(i_out[k], c.points[k].i) << "gray " << c.gray << ", symbol " << k;
            EXPECT_DOUBLE_EQ(q_out[k], c.points[k].q) << "gray " << c.gray << ", symbol " << k;
        }
    }
    double i_out[3] = {7, 7, 7}, q_out[3];
    const int32_t three[] = {0, 1, 2};
    EXPECT_EQ(Map_Bits_Mixed_Modulation(3, three, bits, 7, 0, i_out, q_out), 0) << "1 + 2 + 4 bits";
    EXPECT_EQ(Map_Bits_Mixed_Modulation(3, three, bits, 6, 0, i_out, q_out), 4);
    EXPECT_EQ(Map_Bits_Mixed_Modulation(3, three, bits, 7, 2, i_out, q_out), 2);
    // The modulation array has 3 entries, so the count must be refused before it is read.
    EXPECT_EQ(Map_Bits_Mixed_Modulation(1025, three, bits, 7, 0, i_out, q_out), 1);
    const int32_t bad[] = {0, 7, 2};
    // The accepted call above overwrote this entry, so the marker is set again. The first
    // modulation in bad is valid, yet nothing may be written for it.
    i_out[0] = 7;
    EXPECT_EQ(Map_Bits_Mixed_Modulation(3, bad, bits, 24, 0, i_out, q_out), 3);
    EXPECT_EQ(i_out[0], 7.0);
}

TEST(InvertSelectedEntries, SeparateAndInPlace) {
    const std::vector<int32_t> ones = {1, 1, 1, 1};
    std::vector<int32_t> out(4);
    const int32_t last[] = {3};
    ASSERT_EQ(Invert_Selected_Entries(4, ones.data(), 1, last, out.data()), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{1, 1, 1, -1}));
    // With separate arrays each pass writes the negated input, so a repeated index gives -1 both
    // times. With one array the second pass negates the result of the first and brings back 1.
    const int32_t twice[] = {2, 2};
    ASSERT_EQ(Invert_Selected_Entries(4, ones.data(), 2, twice, out.data()), 0);
    EXPECT_EQ(out[2], -1) << "separate arrays: still negated";
    std::vector<int32_t> same = ones;
    ASSERT_EQ(Invert_Selected_Entries(4, same.data(), 2, twice, same.data()), 0);
    EXPECT_EQ(same[2], 1) << "one array: restored";
    // An empty index list may be null; the call is then a plain copy.
    ASSERT_EQ(Invert_Selected_Entries(4, ones.data(), 0, nullptr, out.data()), 0);
    EXPECT_EQ(out, ones);
    const int32_t outside[] = {4};
    out.assign(4, 9);
    EXPECT_EQ(Invert_Selected_Entries(4, ones.data(), 1, outside, out.data()), 3);
    EXPECT_EQ(out[0], 9);
    // Five indices for four entries are refused by the count alone; twice holds just two.
    EXPECT_EQ(Invert_Selected_Entries(4, ones.data(), 5, twice, out.data()), 2);
    EXPECT_EQ(Invert_Selected_Entries(0, ones.data(), 0, twice, out.data()), 1);
}

}  // namespace
}  // namespace oskel
