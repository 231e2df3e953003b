// The baseband routines the oskel tool and the Python module build
// waveforms with: pulse shaping, FIR filtering, the FFT, PN sequences,
// symbol mapping, noise, frequency offsets, CPM and OFDM helpers. C++
// interface; each routine is the signal library's routine of the same name,
// with its arguments, results and statuses.
//
// Arrays are a pointer and an explicit count; the return value is a status:
// 0, or the number of the first failed check (a rejected call writes
// nothing), or -1 when memory is short. Lengths are counts of reals (or of
// complex samples as two arrays of reals).
#pragma once

#include <cstdint>

namespace oskel::api {

// ---- constants ---------------------------------------------------------------

// Modulation indices of the symbol mapping routines.
inline constexpr int32_t MOD_BPSK = 0;
inline constexpr int32_t MOD_QPSK = 1;
inline constexpr int32_t MOD_QAM16 = 2;
inline constexpr int32_t MOD_QAM64 = 3;
inline constexpr int32_t MOD_QAM256 = 4;
inline constexpr int32_t MOD_BPSK_ALT = 5;
inline constexpr int32_t MODULATION_COUNT = 6;
// Bits per symbol of each modulation index.
inline constexpr int32_t BITS_PER_SYMBOL[MODULATION_COUNT] = {1, 2, 4, 6, 8, 1};

// Window types of Apply_Window.
inline constexpr int32_t WINDOW_HAMMING = 0;
inline constexpr int32_t WINDOW_HANN = 1;
inline constexpr int32_t WINDOW_BLACKMAN = 2;

// Directions of Fft_Transform.
inline constexpr int32_t FFT_FORWARD = 1;
inline constexpr int32_t FFT_INVERSE = 0;

// The most bits one call of a PN generator writes.
inline constexpr int32_t PN_MAX_COUNT = 8388608;

// ---- pulse shaping -------------------------------------------------------------

// Raised cosine, L taps at S samples per symbol, roll-off alpha, peak 1.
// 1: L outside 4..2561; 2: S = 0; 3: alpha outside 0.01..0.99 or NaN.
int32_t Design_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps);
// Root raised cosine. 1: L outside 4..2561; 2: S outside 4..128; 3: alpha.
int32_t Design_Root_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps);
// Gaussian pulse for a bandwidth-time product BT. 1: L outside 4..5121;
// 2: S outside 4..256; 3: BT outside 0.1..10 or NaN.
int32_t Design_Gaussian(int32_t taps_count, int32_t samples_per_symbol, double bt, double* taps);
// Scales taps to unit sum; out may be in. 1: L outside 4..5121; 2: the sum
// is zero or not finite.
int32_t Normalise_Taps(int32_t taps_count, const double* in, double* out);
// Multiplies by a symmetric window (WINDOW_*); out may be in.
// 1: L outside 4..2561; 2: type not 0, 1 or 2.
int32_t Apply_Window(int32_t taps_count, int32_t window_type, const double* in, double* out);

// ---- FIR filtering ---------------------------------------------------------------

// y (n + m - 1 reals) = x (n) * h (m). 1: n < 1; 2: m < 1.
int32_t Convolve_Linear(int32_t n, const double* x, int32_t m, const double* h, double* y);
// Cyclic filter of N reals, the centre tap on x[i]. 1: N < 1; 2: L < 1 or
// L > 2N + 1.
int32_t Filter_Cyclic(int32_t n, const double* x, int32_t taps_count, const double* h, double* y);
// Cyclic interpolation of K symbols by S into K S reals; hold 1 first holds
// each symbol for one symbol period. 1: K outside 6..1048576; 2: S outside
// 4..128; 3: L outside 4..2561 or L > K S + 1; 4: K S > 4194304; 5: hold
// not 0 or 1; -1.
int32_t Interpolate_Symbols(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                            int32_t samples_per_symbol, int32_t hold, double* y);

// ---- FFT ---------------------------------------------------------------------------

// In place, forward unscaled, inverse divided by n; n from 4 to 2097152.
// 1: n out of range; 2: direction not FFT_FORWARD or FFT_INVERSE; -1.
int32_t Fft_Transform(int32_t n, double* re, double* im, int32_t direction);
// Frees the transform tables the library keeps between calls; always 0.
int32_t Fft_Release_Tables();
// Sets n reals to 0.0. 1: n outside 1..4194304.
int32_t Zero_Real_Array(int32_t n, double* a);

// ---- PN sequences -------------------------------------------------------------------

// A maximal-length generator of count bits (one per element, 0 or 1) that
// continues the sequence from *state. 1: count outside 6..PN_MAX_COUNT.
using Pn_Generator = int32_t (*)(int32_t count, int32_t* state, int32_t* bits);
// The generator of order 7, 9, 11, 15, 19, 20 or 23; null for any other.
Pn_Generator Pn_Generator_Of(int32_t order);

// ---- symbol mapping -------------------------------------------------------------------

// symbols[i] from b bits each, the first bit most significant. 1: symbol
// count outside 6..1048576; 2: index outside 0..5; 3: too few bits.
int32_t Pack_Bits_To_Symbols(int32_t bit_count, const int32_t* bits, int32_t modulation, int32_t symbol_count,
                             int32_t* symbols);
// Gray code of each symbol; out may be in. 1: count outside 6..1048576;
// 2: a symbol outside 0..255.
int32_t Gray_Map_Symbols(int32_t count, const int32_t* in, int32_t* out);
// out[i] = (in[i] + out[i-1]) mod 2^b from *previous, which then holds the
// last output. 1: count; 2: index.
int32_t Differential_Encode_Symbols(int32_t count, int32_t modulation, int32_t* previous, const int32_t* in,
                                    int32_t* out);
// Constellation levels. 1: count outside 6..1048576; 2: index outside 0..5;
// 3: a symbol outside 0..2^b - 1.
int32_t Map_Symbols_To_Levels(int32_t count, const int32_t* symbols, int32_t modulation, int32_t* levels_i,
                              int32_t* levels_q);
// Levels scaled to unit average power, one axis. 1: count; 2: index.
int32_t Scale_Levels(int32_t count, const int32_t* levels, int32_t modulation, double* out);

// ---- noise ------------------------------------------------------------------------------

// count pairs of independent standard normal deviates from *seed.
// 1: count outside 24..4194304.
int32_t Fill_Gaussian_Noise(int32_t count, int32_t* seed, double* i_values, double* q_values);
// out = noise x 10^(-ratio_db / 20) x (rms_signal / rms_noise) x (factor /
// divisor). 1: count outside 24..4194304; 2: ratio_db outside -3..80;
// 3: factor outside 1..2; 4: divisor outside 1..8192; 5: no noise power.
int32_t Scale_Noise_To_Signal(int32_t count, const double* signal_i, const double* signal_q, const double* noise_i,
                              const double* noise_q, double ratio_db, double factor, int32_t divisor, double* out_i,
                              double* out_q);

// ---- frequency offset --------------------------------------------------------------------

// out[i] = in[i] e^{-j sign 2 pi freq i / fs} (Hz): sign +1 moves the
// spectrum down by freq. 1: count outside 24..4194304; 2: fs not in
// (0, 2e8]; 3: sign not +1 or -1.
int32_t Offset_Frequency(int32_t count, const double* in_i, const double* in_q, double freq, double fs, int32_t sign,
                         double* out_i, double* out_q);
// As Offset_Frequency, the frequency swinging by +-deviation at mod_freq
// (Hz). 4: mod_freq 0 or NaN.
int32_t Offset_Frequency_With_FM(int32_t count, const double* in_i, const double* in_q, double freq, double fs,
                                 int32_t sign, double deviation, double mod_freq, double* out_i, double* out_q);

// ---- continuous-phase modulation -----------------------------------------------------------

// CPFSK of K symbols at S samples per symbol and index h into K S samples,
// from *phase (radians, then the phase after the last sample); the phase
// advances from internal sample start (at 2 S per symbol), the samples
// before it hold the starting phase. 1: K outside 6..1048576; 2: S
// outside 4..128; 3: K S > 4194304; 4: h outside 0.1..2.0; 5: start
// outside 0..2 K S - 1; -1.
int32_t Modulate_CPFSK(int32_t k_symbols, const double* x, double* phase, int32_t start, int32_t samples_per_symbol,
                       double modulation_index, double* out_i, double* out_q);
// CPM with the rectangle of one symbol convolved with B pulse taps.
// 3: B outside 4..5121 or B > 2 K S + 1; 4: K S > 4194304; 5: h; -1.
int32_t Modulate_CPM(int32_t k_symbols, const double* x, double* phase, int32_t pulse_count, const double* pulse,
                     int32_t samples_per_symbol, double modulation_index, double* out_i, double* out_q);

// ---- OFDM ------------------------------------------------------------------------------------

// Writes values to the addressed bins of an N R-bin spectrum (index k < 0
// at N R + k). 1: N outside 32..1024; 2: count outside 1..N; 3: R outside
// 4..128; 4: an index outside -N R..N R - 1.
int32_t Place_On_Bins(int32_t count, const double* values_re, const double* values_im, const int32_t* indices,
                      int32_t subcarriers, int32_t oversampling, double* spectrum_re, double* spectrum_im);
// out (N + G reals) = the last G samples of the block, then the block.
// 1: N < 128; 2: G outside 32..N.
int32_t Add_Cyclic_Prefix(int32_t block_length, int32_t prefix_length, const double* in, double* out);
// Tapers floor(L / 2) samples at each end of the block; out may be in.
// 1: N < 128; 2: L outside 1..N - 1.
int32_t Window_Block_Edges(int32_t block_length, int32_t ramp_length, const double* in, double* out);

}  // namespace oskel::api
