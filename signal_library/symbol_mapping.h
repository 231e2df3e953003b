// Bits to constellation points: packing into symbols, optional differential
// encoding and Gray mapping, level lookup and scaling to unit average power.
// Statuses: 0, or the number of the first failed check; a rejected call
// writes nothing. Symbols and levels are signed 32-bit integers.
#pragma once

#include <array>
#include <cstdint>

namespace oskel {

inline constexpr int32_t MOD_BPSK = 0;
inline constexpr int32_t MOD_QPSK = 1;
inline constexpr int32_t MOD_QAM16 = 2;
inline constexpr int32_t MOD_QAM64 = 3;
inline constexpr int32_t MOD_QAM256 = 4;
inline constexpr int32_t MOD_BPSK_ALT = 5;
inline constexpr int32_t MODULATION_COUNT = 6;

// Bits per symbol of each modulation index.
inline constexpr int32_t Bits_Per_Symbol[MODULATION_COUNT] = {1, 2, 4, 6, 8, 1};

namespace detail {

constexpr std::array<int32_t, 256> Make_Gray_Table() {
    std::array<int32_t, 256> t{};
    for (int32_t s = 0; s < 256; ++s) {
        int32_t v = 0;
        for (int shift = 0; shift < 8; ++shift) v ^= s >> shift;
        t[s] = v;
    }
    return t;
}

using Level_Tables = std::array<std::array<int32_t, 256>, MODULATION_COUNT>;

// The square walked row by row in a serpentine: I from the upper k bits,
// Q from the lower k bits, falling again on odd rows. One-bit indices
// are (2n - 1, 0).
constexpr Level_Tables Make_Level_Table(bool quadrature) {
    Level_Tables t{};
    for (int32_t m = 0; m < MODULATION_COUNT; ++m) {
        const int32_t b = Bits_Per_Symbol[m];
        for (int32_t n = 0; n < (1 << b); ++n) {
            if (b == 1) {
                t[m][n] = quadrature ? 0 : 2 * n - 1;
                continue;
            }
            const int32_t k = b / 2;
            const int32_t side = 1 << k;
            const int32_t u = n >> k;
            const int32_t v = n & (side - 1);
            const int32_t q = u % 2 == 0 ? 2 * v - (side - 1) : (side - 1) - 2 * v;
            t[m][n] = quadrature ? q : 2 * u - (side - 1);
        }
    }
    return t;
}

}  // namespace detail

// Entry s: the number whose binary-reflected Gray code is s.
inline constexpr std::array<int32_t, 256> Gray_Table = detail::Make_Gray_Table();
// Per modulation index, the I and Q level of each of its 2^b symbols.
inline constexpr detail::Level_Tables Level_Table_I = detail::Make_Level_Table(false);
inline constexpr detail::Level_Tables Level_Table_Q = detail::Make_Level_Table(true);
// sqrt(1 / mean power of the points) per modulation index.
inline constexpr std::array<double, MODULATION_COUNT> Norm_Factor = {
    1.0, 0.7071067811865476, 0.31622776601683794, 0.1543033499620919, 0.07669649888473705, 1.0};

// symbols[i] from b bits each, the first bit most significant (bit 0 of
// each element). 1: symbol count outside 6 .. 1048576; 2: index outside
// 0..5; 3: fewer than symbol count x b bits.
int32_t Pack_Bits_To_Symbols(int32_t bit_count, const int32_t* bits, int32_t modulation, int32_t symbol_count,
                             int32_t* symbols);

// out[i] = Gray_Table[in[i]]; out may be in. 1: count outside 6 .. 1048576;
// 2: a symbol outside 0 .. 255 (nothing written).
int32_t Gray_Map_Symbols(int32_t count, const int32_t* in, int32_t* out);

// out[i] = (in[i] + out[i-1]) mod 2^b from *previous, which then holds the
// last output (a signed remainder). 1: count; 2: index.
int32_t Differential_Encode_Symbols(int32_t count, int32_t modulation, int32_t* previous, const int32_t* in,
                                    int32_t* out);

// Level lookup. 1: count outside 6 .. 1048576; 2: index outside 0..5;
// 3: a symbol outside 0 .. 2^b - 1 (nothing written).
int32_t Map_Symbols_To_Levels(int32_t count, const int32_t* symbols, int32_t modulation, int32_t* levels_i,
                              int32_t* levels_q);

// out[i] = Norm_Factor[index] x level[i], one axis. 1: count; 2: index.
int32_t Scale_Levels(int32_t count, const int32_t* levels, int32_t modulation, double* out);

// Packs, optionally Gray-maps, looks up and scales count symbols, each with
// its own modulation index, from one continuous bit stream of bit_count
// bits. 1: count outside 1 .. 1024; 2: gray not 0 or 1; 3: an index outside
// 0..5; 4: the symbols need more than bit_count bits (nothing written).
int32_t Map_Bits_Mixed_Modulation(int32_t count, const int32_t* modulations, const int32_t* bits, int32_t bit_count,
                                  int32_t gray, double* out_i, double* out_q);

// Copies in to out (unless they are the same array), then negates
// out[p] = -in[p] for each listed position in order. 1: count outside
// 1 .. 1024; 2: position count outside 0 .. count; 3: a position outside
// 0 .. count - 1 (nothing written).
int32_t Invert_Selected_Entries(int32_t count, const int32_t* in, int32_t position_count, const int32_t* positions,
                                int32_t* out);

}  // namespace oskel
