/*
 * Checks pseudo-random bit generators built on shift registers, along with repeated patterns,
 * constant fills and a polarity sequence. A table gives each register's width, taps and output
 * inversion, and the tests use it to rebuild the bits from the recurrence and to measure periods.
 * The caller owns the state, and each accepted call advances it, so consecutive calls continue one
 * sequence. Refused calls must leave it as it was.
 */
#include "signal_library/pn_sequences.h"

#include <gtest/gtest.h>

#include <vector>

namespace oskel {
namespace {

using Generator = int32_t (*)(int32_t, int32_t*, int32_t*);

struct Pn_Case {
    const char* name;
    Generator generate;
    int width;
    std::vector<int> taps;  // n - k for each s(n-k) of the recurrence besides s(n - width)
    // The output is the complement of the register bit; the feedback itself still uses the
    // uninverted bits.
    bool inverted;
};

const std::vector<Pn_Case>& Cases() {
    static const std::vector<Pn_Case> cases = {
        {"pn7", Generate_Pn7, 7, {6}, false},          {"pn9", Generate_Pn9, 9, {5}, false},
        {"pn11", Generate_Pn11, 11, {9}, false},       {"pn15", Generate_Pn15, 15, {14}, true},
        {"pn19", Generate_Pn19, 19, {5, 2, 1}, false}, {"pn20", Generate_Pn20, 20, {3}, false},
        {"pn23", Generate_Pn23, 23, {18}, true},
    };
    return cases;
}

TEST(PnSequences, FollowTheirRecurrences) {
    for (const Pn_Case& c : Cases()) {
        // Keeps the low width bits, which must not all be zero. For width 7 the seed becomes 0x25.
        const int32_t seed = 0x5A5A5A5 & ((1 << c.width) - 1);
        int32_t state = seed;
        std::vector<int32_t> bits(3000);
        ASSERT_EQ(c.generate(3000, &state, bits.data()), 0) << c.name;
        // s(n), the bits entering the register: the seed's bits oldest first,
        // then the recurrence.
        std::vector<int> s;
        // The top bit of the register is the oldest and comes out first: 0x25 in 7 bits starts the
        // sequence 0, 1, 0, 0, 1, 0, 1.
        for (int b = c.width - 1; b >= 0; --b) s.push_back((seed >> b) & 1);
        while (s.size() < 3000) {
            const size_t n = s.size();
            int v = s[n - c.width];
            for (int k : c.taps) v ^= s[n - k];
            s.push_back(v);
        }
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(bits[i], c.inverted ? 1 - s[i] : s[i]) << c.name << " bit " << i;
        }
    }
}

TEST(PnSequences, EveryShortRegisterHasTheFullPeriodFromEverySeed) {
    for (const Pn_Case& c : Cases()) {
        if (c.width > 11) continue;
        const int period = (1 << c.width) - 1;
        // The 11-bit register is sampled at every 37th seed, 56 in all; the shorter ones go
        // through each nonzero seed.
        for (int32_t seed = 1; seed <= period; seed += (c.width == 11 ? 37 : 1)) {
            int32_t state = seed;
            // The comparison below reads up to index 2 * period + width - 1, which is exactly the
            // last element.
            std::vector<int32_t> bits(2 * period + c.width);
            ASSERT_EQ(c.generate(static_cast<int32_t>(bits.size()), &state, bits.data()), 0);
            int found = 0;
            // Shifts are tried from 1 upwards and the first match wins, so a sequence with a
            // shorter period fails the check.
            for (int p = 1; p <= period && found == 0; ++p) {
                bool repeats = true;
                for (int i = 0; i < period + c.width && repeats; ++i) repeats = bits[i] == bits[i + p];
                if (repeats) found = p;
            }
            ASSERT_EQ(found, period) << c.name << " seed " << seed;
        }
    }
}

TEST(PnSequences, LongRegistersReturnToTheirSeedAfterOnePeriod) {
    for (const Pn_Case& c : Cases()) {
        if (c.width <= 11) continue;
        const int32_t mask = (1 << c.width) - 1;
        int32_t state = 1;
        // The buffer is reused for each chunk, since the bits are not examined here; state alone
        // carries the run across calls.
        std::vector<int32_t> bits(PN_MAX_COUNT);
        int32_t remaining = mask;
        while (remaining > 0) {
            const int32_t chunk = remaining > PN_MAX_COUNT ? PN_MAX_COUNT : remaining;
            ASSERT_EQ(c.generate(chunk < 6 ? 6 : chunk, &state, bits.data()), 0);
            remaining -= chunk;
        }
        // Bits above the register width may hold leftovers, so they are masked off before the
        // comparison.
        EXPECT_EQ(state & mask, 1) << c.name;
    }
}

TEST(PnSequences, KnownStartsAndZeroSeeds) {
    std::vector<int32_t> bits(20);
    int32_t state = 511;
    ASSERT_EQ(Generate_Pn9(20, &state, bits.data()), 0);
    // Nine seed ones come out first. Then s(9) = s(0) ^ s(4) = 0, and the zeros last until s(14) =
    // s(5) ^ s(9) = 1.
    EXPECT_EQ(bits, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1}));
    state = 127;
    ASSERT_EQ(Generate_Pn7(20, &state, bits.data()), 0);
    EXPECT_EQ(bits, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
    state = 0x7FFF;
    ASSERT_EQ(Generate_Pn15(20, &state, bits.data()), 0);
    // The output is inverted, so the 15 seed ones appear as zeros. The feedback bits that follow
    // are 1 ^ 1 = 0 and appear as ones.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bits[i], i < 15 ? 0 : 1) << i;
    // A register of zeros feeds back zeros for ever. The seed is not replaced, and inversion turns
    // the output into constant ones.
    state = 1 << 23;  // low 23 bits zero
    ASSERT_EQ(Generate_Pn23(20, &state, bits.data()), 0);
    for (int32_t b : bits) EXPECT_EQ(b, 1);
    EXPECT_EQ(state & 0x7FFFFF, 0);
    state = -1;  // every bit set, the sign bit included: no overflow
    ASSERT_EQ(Generate_Pn20(20, &state, bits.data()), 0);
    EXPECT_EQ(bits[0], 1);
}

TEST(PnSequences, PiecesEqualOneCall) {
    std::vector<int32_t> whole(30), pieces(30);
    int32_t a = 0x1234, b = 0x1234;
    Generate_Pn19(30, &a, whole.data());
    Generate_Pn19(10, &b, pieces.data());
    Generate_Pn19(20, &b, pieces.data() + 10);
    EXPECT_EQ(whole, pieces);
    // Equal bits are not enough: the states must match too, or a later call would diverge.
    EXPECT_EQ(a, b);

    const int32_t pattern[] = {1, 0, 0, 1, 1};
    int32_t p1 = 1, p2 = 1;
    Generate_Repeated_Pattern(5, pattern, &p1, 30, whole.data());
    Generate_Repeated_Pattern(5, pattern, &p2, 10, pieces.data());
    Generate_Repeated_Pattern(5, pattern, &p2, 20, pieces.data() + 10);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(p1, p2);
}

TEST(PnSequences, PatternsAndChecks) {
    std::vector<int32_t> bits(8, -1);
    const int32_t pattern[] = {1, 0, 0};
    // Starting at index 2 gives the pattern's last 0, then two full rounds. The position ends at
    // (2 + 7) % 3 = 0.
    int32_t position = 2;
    ASSERT_EQ(Generate_Repeated_Pattern(3, pattern, &position, 7, bits.data()), 0);
    EXPECT_EQ(std::vector<int32_t>(bits.begin(), bits.begin() + 7), (std::vector<int32_t>{0, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(position, 0);
    position = 3;
    EXPECT_EQ(Generate_Repeated_Pattern(3, pattern, &position, 7, bits.data()), 3);
    // The position is still 3, invalid for this pattern, yet this call reports the length and the
    // next one the count, so both are checked before the position.
    EXPECT_EQ(Generate_Repeated_Pattern(0, pattern, &position, 7, bits.data()), 1);
    EXPECT_EQ(Generate_Repeated_Pattern(3, pattern, &position, 5, bits.data()), 2);
    EXPECT_EQ(position, 3);

    int32_t state = 99;
    EXPECT_EQ(Generate_Pn7(5, &state, bits.data()), 1);
    EXPECT_EQ(Generate_Pn7(PN_MAX_COUNT + 1, &state, bits.data()), 1);
    EXPECT_EQ(state, 99);
    EXPECT_EQ(Generate_Pn7(6, &state, bits.data()), 0);
    std::vector<int32_t> large(PN_MAX_COUNT);
    EXPECT_EQ(Generate_Pn23(PN_MAX_COUNT, &state, large.data()), 0);
    EXPECT_EQ(Generate_All_Zeros(5, bits.data()), 1);
    ASSERT_EQ(Generate_All_Ones(8, bits.data()), 0);
    for (int32_t b : bits) EXPECT_EQ(b, 1);
    ASSERT_EQ(Generate_All_Zeros(8, bits.data()), 0);
    for (int32_t b : bits) EXPECT_EQ(b, 0);
}

TEST(FillPnPolarity, OneStepPerCallWithPeriod127) {
    int32_t state = 127;
    const int expected[16] = {1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, -1, 1, 1, -1, 1};
    int32_t values[3];
    for (int call = 0; call < 16; ++call) {
        ASSERT_EQ(Fill_Pn_Polarity(3, &state, values), 0);
        // One call takes one step and writes the same sign to all its values, whatever the count.
        for (int32_t v : values) EXPECT_EQ(v, expected[call]) << call;
    }
    std::vector<int> signs;
    // 254 calls cover two periods of 127. The run starts where the 16 calls above stopped, which
    // does not matter for comparing the halves.
    for (int call = 0; call < 254; ++call) {
        Fill_Pn_Polarity(1, &state, values);
        signs.push_back(values[0]);
    }
    for (int i = 0; i < 127; ++i) EXPECT_EQ(signs[i], signs[i + 127]);
    const int32_t before = state;
    // An empty request is refused and must not step the register, or later signs would shift by
    // one.
    EXPECT_EQ(Fill_Pn_Polarity(0, &state, values), 1);
    EXPECT_EQ(state, before);
}

}  // namespace
}  // namespace oskel
