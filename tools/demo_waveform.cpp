/*
 * Builds a repeatable OFDM test signal, one symbol at a time, from a pseudo-random bit sequence.
 * Each symbol's bits become 16-QAM points, which are placed on the bins of an oversampled spectrum
 * and turned into time samples by an inverse FFT. A cyclic prefix and windowed edges complete the
 * block, which is copied to its place in the whole waveform. The constants below fix every size,
 * and the sampling frequency and band edges handed to the caller are derived from them.
 */
#include "tools/demo_waveform.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "oskel/signal.hpp"

namespace oskel_cli {

namespace {

constexpr int32_t kSubcarriers = 1024;  // spectrum of 1024 x 4 bins
constexpr int32_t kOversampling = 4;
constexpr int32_t kBins = kSubcarriers * kOversampling;
constexpr int32_t kActive = 600;  // sub-carriers -300 .. -1 and 1 .. 300
constexpr int32_t kPrefix = 288;
constexpr int32_t kRamp = 32;
constexpr int32_t kSymbols = 20;
constexpr double kSpacing = 15e3;

// Status 0 is success. The error text is written only on failure, and the returned bool lets the
// caller chain steps with || and stop at the first that fails.
bool Check(int32_t status, const char* step, std::string* error) {
    if (status != 0) *error = std::string(step) + " failed with status " + std::to_string(status);
    return status == 0;
}

}  // namespace

// The caller's info, i and q are written only after every symbol has succeeded, so a failure
// leaves them as they were and sets just the error.
bool Make_Demo_Waveform(Demo_Waveform* info, std::vector<double>* i, std::vector<double>* q, std::string* error) {
    using namespace oskel::api;
    const Pn_Generator generate_pn23 = Pn_Generator_Of(23);
    // 4096 + 288 = 4384 samples per symbol, and 20 symbols make 87680 samples.
    const int32_t symbol_length = kBins + kPrefix;
    const int32_t total = kSymbols * symbol_length;
    std::vector<double> wave_i(total), wave_q(total);
    std::vector<int32_t> indices;
    // Index 0, the centre bin, is left empty. The loop yields exactly kActive entries, which
    // Place_On_Bins relies on.
    for (int32_t k = -kActive / 2; k <= kActive / 2; ++k) {
        if (k != 0) indices.push_back(k);
    }
    std::vector<int32_t> bits(kActive * 4), symbols(kActive), gray(kActive), level_i(kActive), level_q(kActive);
    std::vector<double> point_i(kActive), point_q(kActive), re(kBins), im(kBins);
    std::vector<double> block_i(symbol_length), block_q(symbol_length);
    // All 23 bits set: a shift-register generator must not start from zero. The state lives
    // outside the loop so that the sequence can run on from symbol to symbol.
    int32_t pn_state = 0x7FFFFF;
    for (int32_t s = 0; s < kSymbols; ++s) {
        // The order matters, as each step reads the buffers filled by the one before. re and im
        // are reused, so they are cleared before placement; otherwise the previous symbol's time
        // samples, left there by the in-place FFT, would remain in the unused bins.
        if (!Check(generate_pn23(kActive * 4, &pn_state, bits.data()), "PN generation", error) ||
            !Check(Pack_Bits_To_Symbols(kActive * 4, bits.data(), MOD_QAM16, kActive, symbols.data()), "packing",
                   error) ||
            !Check(Gray_Map_Symbols(kActive, symbols.data(), gray.data()), "Gray mapping", error) ||
            !Check(Map_Symbols_To_Levels(kActive, gray.data(), MOD_QAM16, level_i.data(), level_q.data()), "mapping",
                   error) ||
            !Check(Scale_Levels(kActive, level_i.data(), MOD_QAM16, point_i.data()), "scaling", error) ||
            !Check(Scale_Levels(kActive, level_q.data(), MOD_QAM16, point_q.data()), "scaling", error) ||
            !Check(Zero_Real_Array(kBins, re.data()), "clearing", error) ||
            !Check(Zero_Real_Array(kBins, im.data()), "clearing", error) ||
            !Check(Place_On_Bins(kActive, point_i.data(), point_q.data(), indices.data(), kSubcarriers, kOversampling,
                                 re.data(), im.data()),
                   "placement", error) ||
            !Check(Fft_Transform(kBins, re.data(), im.data(), FFT_INVERSE), "inverse FFT", error) ||
            !Check(Add_Cyclic_Prefix(kBins, kPrefix, re.data(), block_i.data()), "cyclic prefix", error) ||
            !Check(Add_Cyclic_Prefix(kBins, kPrefix, im.data(), block_q.data()), "cyclic prefix", error) ||
            !Check(Window_Block_Edges(symbol_length, kRamp, block_i.data(), block_i.data()), "windowing", error) ||
            !Check(Window_Block_Edges(symbol_length, kRamp, block_q.data(), block_q.data()), "windowing", error)) {
            return false;
        }
        // Blocks are laid end to end without overlap: symbol 19 starts at 83296 and ends at 87680,
        // the end of the arrays.
        std::copy(block_i.begin(), block_i.end(), wave_i.begin() + s * symbol_length);
        std::copy(block_q.begin(), block_q.end(), wave_q.begin() + s * symbol_length);
    }
    Fft_Release_Tables();

    // 4096 bins at 15 kHz give 61.44 MHz, and 300 sub-carriers on each side give edges of -4.5 and
    // 4.5 MHz.
    info->sampling_freq = kBins * kSpacing;
    info->band_upper = (kActive / 2) * kSpacing;
    info->band_lower = -info->band_upper;
    info->samples = total;
    *i = std::move(wave_i);
    *q = std::move(wave_q);
    return true;
}

}  // namespace oskel_cli
