/*
 * Gives the oskel::api namespace its signal functions by passing calls on to the functions of the
 * same name in oskel. Arguments go over in the order received and the library's int32_t result
 * comes back unchanged; nothing is checked or copied on the way, so limits on lengths and pointers
 * are the library's to set. Codes such as modulation, window type and FFT direction also cross as
 * plain integers, which works because the static_asserts stop the build if the two sets of
 * constants differ. The PN lookup is the exception: it returns a generator function instead of
 * calling one.
 */
#include "oskel/signal.hpp"

#include <algorithm>
#include <iterator>

#include "signal_library/cpm_modulation.h"
#include "signal_library/fft.h"
#include "signal_library/fir_filtering.h"
#include "signal_library/frequency_offset.h"
#include "signal_library/gaussian_noise.h"
#include "signal_library/ofdm_helpers.h"
#include "signal_library/pn_sequences.h"
#include "signal_library/pulse_shaping.h"
#include "signal_library/symbol_mapping.h"

namespace oskel::api {

// The API's constants are the library's.
static_assert(MOD_BPSK == oskel::MOD_BPSK && MOD_QPSK == oskel::MOD_QPSK && MOD_QAM16 == oskel::MOD_QAM16 &&
              MOD_QAM64 == oskel::MOD_QAM64 && MOD_QAM256 == oskel::MOD_QAM256 &&
              MOD_BPSK_ALT == oskel::MOD_BPSK_ALT && MODULATION_COUNT == oskel::MODULATION_COUNT);
// Compares the tables entry by entry over the length of the API's own, so the library's table must
// have at least as many entries.
static_assert(std::equal(std::begin(BITS_PER_SYMBOL), std::end(BITS_PER_SYMBOL), std::begin(oskel::Bits_Per_Symbol)));
static_assert(WINDOW_HAMMING == oskel::WINDOW_HAMMING && WINDOW_HANN == oskel::WINDOW_HANN &&
              WINDOW_BLACKMAN == oskel::WINDOW_BLACKMAN);
// A caller's direction reaches the library untranslated; if these values differed, a request for
// one direction could run as the other.
static_assert(FFT_FORWARD == oskel::FFT_FORWARD && FFT_INVERSE == oskel::FFT_INVERSE);
static_assert(PN_MAX_COUNT == oskel::PN_MAX_COUNT);

// The oskel:: qualifier is needed here and in the forwarding functions below: inside oskel::api an
// unqualified call would find the function itself and recurse without end.
int32_t Design_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps) {
    return oskel::Design_Raised_Cosine(taps_count, samples_per_symbol, rolloff, taps);
}
int32_t Design_Root_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps) {
    return oskel::Design_Root_Raised_Cosine(taps_count, samples_per_symbol, rolloff, taps);
}
int32_t Design_Gaussian(int32_t taps_count, int32_t samples_per_symbol, double bt, double* taps) {
    return oskel::Design_Gaussian(taps_count, samples_per_symbol, bt, taps);
}
int32_t Normalise_Taps(int32_t taps_count, const double* in, double* out) {
    return oskel::Normalise_Taps(taps_count, in, out);
}
int32_t Apply_Window(int32_t taps_count, int32_t window_type, const double* in, double* out) {
    return oskel::Apply_Window(taps_count, window_type, in, out);
}

int32_t Convolve_Linear(int32_t n, const double* x, int32_t m, const double* h, double* y) {
    return oskel::Convolve_Linear(n, x, m, h, y);
}
int32_t Filter_Cyclic(int32_t n, const double* x, int32_t taps_count, const double* h, double* y) {
    return oskel::Filter_Cyclic(n, x, taps_count, h, y);
}
// samples_per_symbol and hold are neighbours of one type, so the compiler would not notice if they
// were swapped in the call.
int32_t Interpolate_Symbols(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                            int32_t samples_per_symbol, int32_t hold, double* y) {
    return oskel::Interpolate_Symbols(k_symbols, x, taps_count, h, samples_per_symbol, hold, y);
}

int32_t Fft_Transform(int32_t n, double* re, double* im, int32_t direction) {
    return oskel::Fft_Transform(n, re, im, direction);
}
int32_t Fft_Release_Tables() { return oskel::Fft_Release_Tables(); }
int32_t Zero_Real_Array(int32_t n, double* a) { return oskel::Zero_Real_Array(n, a); }

// Returns the address of a generator and runs nothing. An order outside the listed cases, such as
// 13, gives nullptr, so a caller must test the result before calling through it.
Pn_Generator Pn_Generator_Of(int32_t order) {
    switch (order) {
        case 7: return oskel::Generate_Pn7;
        case 9: return oskel::Generate_Pn9;
        case 11: return oskel::Generate_Pn11;
        case 15: return oskel::Generate_Pn15;
        case 19: return oskel::Generate_Pn19;
        case 20: return oskel::Generate_Pn20;
        case 23: return oskel::Generate_Pn23;
        default: return nullptr;
    }
}

int32_t Pack_Bits_To_Symbols(int32_t bit_count, const int32_t* bits, int32_t modulation, int32_t symbol_count,
                             int32_t* symbols) {
    return oskel::Pack_Bits_To_Symbols(bit_count, bits, modulation, symbol_count, symbols);
}
int32_t Gray_Map_Symbols(int32_t count, const int32_t* in, int32_t* out) {
    return oskel::Gray_Map_Symbols(count, in, out);
}
// previous goes on as the caller's own pointer, so any state written through it stays with the
// caller and can carry over to the next block.
int32_t Differential_Encode_Symbols(int32_t count, int32_t modulation, int32_t* previous, const int32_t* in,
                                    int32_t* out) {
    return oskel::Differential_Encode_Symbols(count, modulation, previous, in, out);
}
int32_t Map_Symbols_To_Levels(int32_t count, const int32_t* symbols, int32_t modulation, int32_t* levels_i,
                              int32_t* levels_q) {
    return oskel::Map_Symbols_To_Levels(count, symbols, modulation, levels_i, levels_q);
}
int32_t Scale_Levels(int32_t count, const int32_t* levels, int32_t modulation, double* out) {
    return oskel::Scale_Levels(count, levels, modulation, out);
}

// seed is handed on as a writable pointer; this layer keeps no generator state of its own.
int32_t Fill_Gaussian_Noise(int32_t count, int32_t* seed, double* i_values, double* q_values) {
    return oskel::Fill_Gaussian_Noise(count, seed, i_values, q_values);
}
// Four const input arrays and two adjacent doubles, ratio_db and factor, have matching types, so
// their order in this call is all that keeps them apart.
int32_t Scale_Noise_To_Signal(int32_t count, const double* signal_i, const double* signal_q, const double* noise_i,
                              const double* noise_q, double ratio_db, double factor, int32_t divisor, double* out_i,
                              double* out_q) {
    return oskel::Scale_Noise_To_Signal(count, signal_i, signal_q, noise_i, noise_q, ratio_db, factor, divisor, out_i,
                                        out_q);
}

int32_t Offset_Frequency(int32_t count, const double* in_i, const double* in_q, double freq, double fs, int32_t sign,
                         double* out_i, double* out_q) {
    return oskel::Offset_Frequency(count, in_i, in_q, freq, fs, sign, out_i, out_q);
}
int32_t Offset_Frequency_With_FM(int32_t count, const double* in_i, const double* in_q, double freq, double fs,
                                 int32_t sign, double deviation, double mod_freq, double* out_i, double* out_q) {
    return oskel::Offset_Frequency_With_FM(count, in_i, in_q, freq, fs, sign, deviation, mod_freq, out_i, out_q);
}

// phase is passed by pointer, as in Modulate_CPM, so the caller owns the storage for it between
// calls.
int32_t Modulate_CPFSK(int32_t k_symbols, const double* x, double* phase, int32_t start, int32_t samples_per_symbol,
                       double modulation_index, double* out_i, double* out_q) {
    return oskel::Modulate_CPFSK(k_symbols, x, phase, start, samples_per_symbol, modulation_index, out_i, out_q);
}
int32_t Modulate_CPM(int32_t k_symbols, const double* x, double* phase, int32_t pulse_count, const double* pulse,
                     int32_t samples_per_symbol, double modulation_index, double* out_i, double* out_q) {
    return oskel::Modulate_CPM(k_symbols, x, phase, pulse_count, pulse, samples_per_symbol, modulation_index, out_i,
                               out_q);
}

int32_t Place_On_Bins(int32_t count, const double* values_re, const double* values_im, const int32_t* indices,
                      int32_t subcarriers, int32_t oversampling, double* spectrum_re, double* spectrum_im) {
    return oskel::Place_On_Bins(count, values_re, values_im, indices, subcarriers, oversampling, spectrum_re,
                                spectrum_im);
}
int32_t Add_Cyclic_Prefix(int32_t block_length, int32_t prefix_length, const double* in, double* out) {
    return oskel::Add_Cyclic_Prefix(block_length, prefix_length, in, out);
}
int32_t Window_Block_Edges(int32_t block_length, int32_t ramp_length, const double* in, double* out) {
    return oskel::Window_Block_Edges(block_length, ramp_length, in, out);
}

}  // namespace oskel::api
