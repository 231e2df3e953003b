/*
 * Checks how real samples become integer codes, first for one array, then for an I/Q pair of
 * arrays, then for the byte records of a file. Quantise_Samples is tested against numbers worked
 * out by hand and then serves as the reference for the other two. It overwrites its input with
 * scaled values, so the comparisons give it copies. A value outside the given peak, or one that is
 * not finite, must make the call refuse.
 */
#include "brevast/sample_quantisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace oskel {
namespace {

// The scaled value is 16383 * (v / (peak + 1e-12) + 1) / 2, and the code is its whole part. With
// peak 1, v = 0 gives 8191.5 and code 8191, and v = 0.5 gives 12287.25 and code 12287. The small
// addition keeps v = 1 just under 16383, hence 16382.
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

// The 1e-12 added to the peak also prevents 0 / 0 here: each value scales to 8191.5 and so to code
// 8191.
TEST(QuantiseSamples, ZeroPeakWithZeroValues) {
    double values[3] = {0.0, 0.0, 0.0};
    int32_t codes[3] = {};
    ASSERT_EQ(Quantise_Samples(values, codes, 3, 0.0, QUANT_BITS), 0);
    for (int32_t c : codes) EXPECT_EQ(c, 8191);
}

TEST(QuantiseSamples, OutOfRangeOrNaNWritesNoCode) {
    // The range has to be judged on the scaled value and not on the code: -1.0000001 scales to
    // about -0.0008, which would truncate to a valid-looking 0.
    for (double bad : {1.0000001, -1.0000001, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        double values[] = {0.5, bad, 0.25};
        int32_t codes[3] = {-7, -7, -7};
        EXPECT_EQ(Quantise_Samples(values, codes, 3, 1.0, QUANT_BITS), 1);
        // Not even the good value before the bad one may leave a code behind.
        for (int32_t c : codes) EXPECT_EQ(c, -7);
        EXPECT_EQ(values[2], 0.25) << "values after the offending one are untouched";
    }
}

TEST(QuantiseSamples, EmptyAndUnsupportedWidths) {
    int32_t code = -7;
    EXPECT_EQ(Quantise_Samples(nullptr, &code, 0, 1.0, QUANT_BITS), 0);
    double value = 1.0;
    // Widths 32 and 0 are refused before anything is touched, so both the code and the value keep
    // their contents.
    EXPECT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 32), 1);
    EXPECT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 0), 1);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(value, 1.0);
    ASSERT_EQ(Quantise_Samples(&value, &code, 1, 1.0, 31), 0);
    // 31 bits is the widest case accepted here. The top is 2147483647, and the 1e-12 lowers the
    // scaled value by about 0.001, so the whole part is 2147483646.
    EXPECT_EQ(code, 2147483646);
}

// Both components in one pass against Quantise_Samples on copies: the same
// codes bit for bit, the same refusals, the values left alone.
TEST(QuantiseSamplePairs, MatchesQuantisingEachComponent) {
    struct Case {
        const char* name;
        int32_t n;
        double peak_scale;  // the peak given, as a multiple of the true peak
        double bad;         // put at sample n / 2 of Q when not 0
    };
    const Case cases[] = {
        {"short", 7, 1.0, 0.0},
        {"long, over threads", 300001, 1.0, 0.0},
        {"peak above", 1000, 1.5, 0.0},
        {"peak below refuses", 1000, 0.5, 0.0},
        {"NaN refuses", 200000, 1.0, NAN},
        {"infinity refuses", 9, 1.0, INFINITY},
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (const Case& c : cases) {
        std::vector<double> i(c.n), q(c.n);
        double peak = 0.0;
        for (int32_t k = 0; k < c.n; ++k) {
            i[k] = u(rng);
            q[k] = k % 5 == 0 ? 0.0 : u(rng);
            peak = std::max({peak, std::fabs(i[k]), std::fabs(q[k])});
        }
        // Placed after the peak was taken, so the bad value does not change the peak. The test for
        // "not 0" also holds for NaN, which is unequal to everything.
        if (c.bad != 0.0) q[c.n / 2] = c.bad;
        const std::vector<double> i_kept = i, q_kept = q;
        std::vector<double> i_copy = i, q_copy = q;
        std::vector<int32_t> want_i(c.n), want_q(c.n), got_i(c.n, -7), got_q(c.n, -7);
        // The bitwise or runs both calls and gives 1 when either component is refused, which is
        // the single answer expected from the pair routine.
        const int32_t want = Quantise_Samples(i_copy.data(), want_i.data(), c.n, peak * c.peak_scale, QUANT_BITS) |
                             Quantise_Samples(q_copy.data(), want_q.data(), c.n, peak * c.peak_scale, QUANT_BITS);
        EXPECT_EQ(
            Quantise_Sample_Pairs(i.data(), q.data(), got_i.data(), got_q.data(), c.n, peak * c.peak_scale, QUANT_BITS),
            want)
            << c.name;
        // Compared as bytes because Q may contain a NaN, which == would report as a change.
        EXPECT_TRUE(std::memcmp(i.data(), i_kept.data(), c.n * sizeof(double)) == 0 &&
                    std::memcmp(q.data(), q_kept.data(), c.n * sizeof(double)) == 0)
            << c.name;
        // After a refusal the contents of the code arrays are left open.
        if (want == 0) {
            EXPECT_EQ(got_i, want_i) << c.name;
            EXPECT_EQ(got_q, want_q) << c.name;
        }
    }
    int32_t code = -7;
    double value = 0.5;
    EXPECT_EQ(Quantise_Sample_Pairs(&value, &value, &code, &code, 1, 1.0, 32), 1);
    EXPECT_EQ(Quantise_Sample_Pairs(&value, &value, &code, &code, 1, 1.0, 0), 1);
    EXPECT_EQ(Quantise_Sample_Pairs(nullptr, nullptr, nullptr, nullptr, 0, 1.0, QUANT_BITS), 0);
}

// The file records, vector and scalar, laid over the in-phase values as
// the job lays them, against Quantise_Samples on copies: the same bytes
// (codes little-endian, I then Q) and the same refusals.
TEST(QuantiseRecords, AreTheCodesOfQuantiseSamples) {
    struct Case {
        const char* name;
        int32_t n;
        double peak_scale;  // the peak given, as a multiple of the true peak
        double bad;         // put at sample n / 2 of I when not 0
    };
    const Case cases[] = {
        {"one", 1, 1.0, 0.0},           {"a vector and a tail", 21, 1.0, 0.0},  {"long", 5003, 1.0, 0.0},
        {"peak above", 1000, 2.0, 0.0}, {"peak below refuses", 1000, 0.9, 0.0}, {"NaN refuses", 77, 1.0, NAN},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (const Case& c : cases) {
        std::vector<double> i(c.n), q(c.n);
        double peak = 0.0;
        for (int32_t k = 0; k < c.n; ++k) {
            i[k] = u(rng);
            q[k] = k % 7 == 0 ? -i[k] : u(rng);
            peak = std::max({peak, std::fabs(i[k]), std::fabs(q[k])});
        }
        // Forces both ends of the range into the data. At the true peak, I[0] gives code 16382 and
        // Q[1] gives 0, and with a peak of 0.9 times the true one I[0] is certain to be refused.
        i[0] = peak;  // the top code
        if (c.n > 1) q[1] = -peak;
        if (c.bad != 0.0) i[c.n / 2] = c.bad;
        const double given = peak * c.peak_scale;
        std::vector<double> i_copy = i, q_copy = q;
        std::vector<int32_t> want_i(c.n), want_q(c.n);
        const int32_t want = Quantise_Samples(i_copy.data(), want_i.data(), c.n, given, QUANT_BITS) |
                             Quantise_Samples(q_copy.data(), want_q.data(), c.n, given, QUANT_BITS);
        std::vector<unsigned char> expected(8 * static_cast<size_t>(c.n));
        for (int32_t k = 0; k < c.n; ++k) {
            // Shifting fixes the byte order whatever the machine uses: code 12287 is 0x2FFF and
            // becomes FF 2F 00 00.
            for (int b = 0; b < 4; ++b) {
                expected[8 * k + b] = static_cast<unsigned char>(static_cast<uint32_t>(want_i[k]) >> (8 * b));
                expected[8 * k + 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(want_q[k]) >> (8 * b));
            }
        }
        for (const bool vector : {true, false}) {
            // A fresh copy for each pass, since the records overwrite it. A record of two 4-byte
            // codes is as long as one double, so record k covers exactly I[k], which must be read
            // before it is written.
            std::vector<double> over = i;
            unsigned char* const records = reinterpret_cast<unsigned char*>(over.data());
            const bool outside =
                Quantise_Records(over.data(), q.data(), 0, c.n, given + 1e-12, 16383.0, records, vector);
            EXPECT_EQ(outside, want != 0) << c.name << vector;
            if (want == 0) {
                EXPECT_EQ(std::memcmp(records, expected.data(), expected.size()), 0) << c.name << vector;
            }
        }
    }
}

}  // namespace
}  // namespace oskel
