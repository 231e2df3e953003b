/*
 * Turns bits into scaled constellation levels, either stage by stage over a block with one
 * modulation, or in a single pass where each symbol has its own. The staged path packs bits, may
 * encode differentially or Gray-map the symbols, then looks up levels and scales each axis by a
 * separate call. Every function checks its arguments before the first write, and the only state
 * carried between calls is the caller's previous differential symbol.
 */
#include "signal_library/symbol_mapping.h"

namespace oskel {

namespace {

bool Count_In_Range(int32_t count) { return count >= 6 && count <= 1048576; }
bool Index_In_Range(int32_t m) { return m >= 0 && m < MODULATION_COUNT; }

// b bits from bits[at] on, the first most significant.
int32_t Read_Symbol(const int32_t* bits, int64_t at, int32_t b) {
    int32_t n = 0;
    // Only bit 0 of each element counts; bits 1, 0, 1, 1 build n as 1, 2, 5, 11.
    for (int32_t j = 0; j < b; ++j) n = (n << 1) | (bits[at + j] & 1);
    return n;
}

}  // namespace

int32_t Pack_Bits_To_Symbols(int32_t bit_count, const int32_t* bits, int32_t modulation, int32_t symbol_count,
                             int32_t* symbols) {
    if (!Count_In_Range(symbol_count)) return 1;
    if (!Index_In_Range(modulation)) return 2;
    const int32_t b = Bits_Per_Symbol[modulation];
    if (bit_count < static_cast<int64_t>(symbol_count) * b) return 3;
    for (int32_t i = 0; i < symbol_count; ++i) symbols[i] = Read_Symbol(bits, static_cast<int64_t>(i) * b, b);
    return 0;
}

int32_t Gray_Map_Symbols(int32_t count, const int32_t* in, int32_t* out) {
    if (!Count_In_Range(count)) return 1;
    // A separate checking pass keeps the output untouched on rejection, even when out is in.
    for (int32_t i = 0; i < count; ++i) {
        if (in[i] < 0 || in[i] > 255) return 2;
    }
    // For example, symbol 6 becomes 6 ^ 3 ^ 1 = 4.
    for (int32_t i = 0; i < count; ++i) out[i] = Gray_Table[in[i]];
    return 0;
}

int32_t Differential_Encode_Symbols(int32_t count, int32_t modulation, int32_t* previous, const int32_t* in,
                                    int32_t* out) {
    if (!Count_In_Range(count)) return 1;
    if (!Index_In_Range(modulation)) return 2;
    const int64_t m = int64_t{1} << Bits_Per_Symbol[modulation];
    // Sums are formed in 64 bits, so no symbol value can overflow them.
    int64_t last = *previous;
    for (int32_t i = 0; i < count; ++i) {
        // With QPSK (m = 4) and a previous symbol of 3, inputs 2, 1 give 1, 2. The remainder takes
        // the sign of the sum, so a negative sum can give a negative symbol, which
        // Map_Symbols_To_Levels refuses.
        last = (in[i] + last) % m;
        out[i] = static_cast<int32_t>(last);
    }
    *previous = out[count - 1];
    return 0;
}

int32_t Map_Symbols_To_Levels(int32_t count, const int32_t* symbols, int32_t modulation, int32_t* levels_i,
                              int32_t* levels_q) {
    if (!Count_In_Range(count)) return 1;
    if (!Index_In_Range(modulation)) return 2;
    const int32_t top = (1 << Bits_Per_Symbol[modulation]) - 1;
    for (int32_t i = 0; i < count; ++i) {
        // Each table row has 256 entries, zero above top, so without this check symbol 20 in
        // 16-QAM would quietly map to the origin.
        if (symbols[i] < 0 || symbols[i] > top) return 3;
    }
    for (int32_t i = 0; i < count; ++i) {
        // In 16-QAM, symbol 3 gives (-3, 3) and symbol 4 gives (-1, 3): the serpentine makes
        // consecutive symbols neighbours.
        levels_i[i] = Level_Table_I[modulation][symbols[i]];
        levels_q[i] = Level_Table_Q[modulation][symbols[i]];
    }
    return 0;
}

int32_t Scale_Levels(int32_t count, const int32_t* levels, int32_t modulation, double* out) {
    if (!Count_In_Range(count)) return 1;
    if (!Index_In_Range(modulation)) return 2;
    for (int32_t i = 0; i < count; ++i) out[i] = Norm_Factor[modulation] * levels[i];
    return 0;
}

int32_t Map_Bits_Mixed_Modulation(int32_t count, const int32_t* modulations, const int32_t* bits, int32_t bit_count,
                                  int32_t gray, double* out_i, double* out_q) {
    if (count < 1 || count > 1024) return 1;
    if (gray != 0 && gray != 1) return 2;
    int64_t needed = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!Index_In_Range(modulations[i])) return 3;
        needed += Bits_Per_Symbol[modulations[i]];
    }
    if (needed > bit_count) return 4;
    int64_t cursor = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t t = modulations[i];
        const int32_t b = Bits_Per_Symbol[t];
        // n stays below 2^b, also after Gray mapping, which only xors in right shifts of n, so the
        // lookups need no range check.
        int32_t n = Read_Symbol(bits, cursor, b);
        cursor += b;
        if (gray == 1) n = Gray_Table[n];
        out_i[i] = Norm_Factor[t] * Level_Table_I[t][n];
        out_q[i] = Norm_Factor[t] * Level_Table_Q[t][n];
    }
    return 0;
}

int32_t Invert_Selected_Entries(int32_t count, const int32_t* in, int32_t position_count, const int32_t* positions,
                                int32_t* out) {
    if (count < 1 || count > 1024) return 1;
    if (position_count < 0 || position_count > count) return 2;
    for (int32_t k = 0; k < position_count; ++k) {
        if (positions[k] < 0 || positions[k] >= count) return 3;
    }
    if (out != in) {
        for (int32_t i = 0; i < count; ++i) out[i] = in[i];
    }
    // The most negative integer has no negation; it is kept as it is
    // rather than overflowing.
    for (int32_t k = 0; k < position_count; ++k) {
        const int32_t p = positions[k];
        // Reading in[p] makes a repeated position harmless with separate arrays, but in place a
        // second listing negates the value back.
        out[p] = in[p] == INT32_MIN ? INT32_MIN : -in[p];
    }
    return 0;
}

}  // namespace oskel
