/*
 * Fills bit arrays from linear feedback shift registers, constants or a repeated pattern. The
 * maximal-length generators differ only in the width, taps and inversion they pass to Generate.
 * Because the caller's state word or position is written back at the end, consecutive calls give
 * the same bits as one longer call. Fill_Pn_Polarity has its own register step and moves once per
 * call, whatever the count.
 */
#include "signal_library/pn_sequences.h"

namespace oskel {

namespace {

bool Count_In_Range(int32_t count) { return count >= 6 && count <= PN_MAX_COUNT; }

// The register works on the unsigned image of the state word, so the
// shift never overflows or shifts a negative value; the word is written
// back with the same bits.
int32_t Generate(int32_t count, int32_t* state, int32_t* bits, int width, uint32_t other_taps, bool inverted) {
    if (!Count_In_Range(count)) return 1;
    uint32_t word = static_cast<uint32_t>(*state);
    // The oldest register bit is both the output and the first feedback term. A further term x^p
    // is passed as bit p - 1, so x^6 becomes Bit(5).
    const int output_bit = width - 1;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t b = (word >> output_bit) & 1u;
        uint32_t f = b;
        for (uint32_t taps = other_taps, position = 0; taps != 0; taps >>= 1, ++position) {
            if ((taps & 1u) != 0) f ^= (word >> position) & 1u;
        }
        // Bits above the register width are not masked off; they move upwards and are never read.
        // If all bits within the width are 0, the feedback stays 0 and the output is constant.
        // Generate_Pn7 from state 64 outputs 1, feeds back 1 and leaves 129.
        word = (word << 1) | f;
        // Inversion touches only the output; the feedback uses the plain bit.
        bits[i] = static_cast<int32_t>(inverted ? 1u - b : b);
    }
    *state = static_cast<int32_t>(word);
    return 0;
}

constexpr uint32_t Bit(int position) { return 1u << position; }

}  // namespace

int32_t Generate_Pn7(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 7, Bit(5), false);
}
int32_t Generate_Pn9(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 9, Bit(4), false);
}
int32_t Generate_Pn11(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 11, Bit(8), false);
}
int32_t Generate_Pn15(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 15, Bit(13), true);
}
int32_t Generate_Pn19(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 19, Bit(4) | Bit(1) | Bit(0), false);
}
int32_t Generate_Pn20(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 20, Bit(2), false);
}
int32_t Generate_Pn23(int32_t count, int32_t* state, int32_t* bits) {
    return Generate(count, state, bits, 23, Bit(17), true);
}

int32_t Generate_All_Zeros(int32_t count, int32_t* bits) {
    if (!Count_In_Range(count)) return 1;
    for (int32_t i = 0; i < count; ++i) bits[i] = 0;
    return 0;
}

int32_t Generate_All_Ones(int32_t count, int32_t* bits) {
    if (!Count_In_Range(count)) return 1;
    for (int32_t i = 0; i < count; ++i) bits[i] = 1;
    return 0;
}

int32_t Generate_Repeated_Pattern(int32_t length, const int32_t* pattern, int32_t* position, int32_t count,
                                  int32_t* bits) {
    if (length < 1 || length > 524288) return 1;
    if (!Count_In_Range(count)) return 2;
    if (*position < 0 || *position > length - 1) return 3;
    int32_t p = *position;
    for (int32_t i = 0; i < count; ++i) {
        bits[i] = pattern[p];
        // With length 3, position 2 and count 6, the entries read are 2, 0, 1, 2, 0, 1, and 2 is
        // stored again.
        if (++p == length) p = 0;
    }
    *position = p;
    return 0;
}

int32_t Fill_Pn_Polarity(int32_t count, int32_t* state, int32_t* values) {
    if (count < 1 || count > PN_MAX_COUNT) return 1;
    uint32_t word = static_cast<uint32_t>(*state);
    // State 8 has bit 3 set and bit 6 clear, so f is 1, the state becomes 17 and the entries are
    // -1.
    const uint32_t f = ((word >> 3) ^ (word >> 6)) & 1u;
    word = (word << 1) | f;
    *state = static_cast<int32_t>(word);
    const int32_t sign = f == 0 ? 1 : -1;
    for (int32_t i = 0; i < count; ++i) values[i] = sign;
    return 0;
}

}  // namespace oskel
