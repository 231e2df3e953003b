// PN sequences and fixed data patterns as bit arrays (one bit, 0 or 1, per
// 32-bit element). Sequences continue across calls through a caller-held
// state word (the shift register in its low bits, bit 0 newest) or pattern
// position. Statuses: 0, or the number of the first failed check; a
// rejected call writes nothing and leaves the state as it was.
#pragma once

#include <cstdint>

namespace oskel {

inline constexpr int32_t PN_MAX_COUNT = 8388608;

// Maximal-length generators: 1 when count lies outside 6 .. 8388608.
int32_t Generate_Pn7(int32_t count, int32_t* state, int32_t* bits);   // x^7 + x^6 + 1
int32_t Generate_Pn9(int32_t count, int32_t* state, int32_t* bits);   // x^9 + x^5 + 1
int32_t Generate_Pn11(int32_t count, int32_t* state, int32_t* bits);  // x^11 + x^9 + 1
int32_t Generate_Pn15(int32_t count, int32_t* state, int32_t* bits);  // x^15 + x^14 + 1, inverted
int32_t Generate_Pn19(int32_t count, int32_t* state, int32_t* bits);  // x^19 + x^5 + x^2 + x + 1
int32_t Generate_Pn20(int32_t count, int32_t* state, int32_t* bits);  // x^20 + x^3 + 1
int32_t Generate_Pn23(int32_t count, int32_t* state, int32_t* bits);  // x^23 + x^18 + 1, inverted

// 1 when count lies outside 6 .. 8388608.
int32_t Generate_All_Zeros(int32_t count, int32_t* bits);
int32_t Generate_All_Ones(int32_t count, int32_t* bits);

// bits[i] = pattern[(i + *position) mod length]; *position advances by
// count. 1: length outside 1 .. 524288; 2: count outside 6 .. 8388608;
// 3: *position outside 0 .. length - 1.
int32_t Generate_Repeated_Pattern(int32_t length, const int32_t* pattern, int32_t* position, int32_t count,
                                  int32_t* bits);

// One step of a 7-bit register (x^7 + x^4 + 1) per call; every entry gets
// +1 or -1 from the new bit. 1: count outside 1 .. 8388608.
int32_t Fill_Pn_Polarity(int32_t count, int32_t* state, int32_t* values);

}  // namespace oskel
