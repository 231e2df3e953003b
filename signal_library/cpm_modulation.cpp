#include "signal_library/cpm_modulation.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "signal_library/fir_filtering.h"
#include "support/heap_array.h"

namespace oskel {

namespace {

constexpr double kPi = std::numbers::pi;

// The rectangle frequency pulse of one symbol at P samples per symbol:
// P taps of 0.5 and one 0.0, as the convolution of every other sample
// with {0.5, 0.5}.
int32_t Rectangle_Pulse(int32_t p, Heap_Array<double>& source, Heap_Array<double>& rectangle) {
    if (!source.Allocate(static_cast<size_t>(p), true)) return -1;
    for (int32_t k = 0; k < p; k += 2) source[k] = 1.0;
    if (!rectangle.Allocate(static_cast<size_t>(p) + 1)) return -1;
    const double pair[2] = {0.5, 0.5};
    Convolve_Linear(p, source.get(), 2, pair, rectangle.get());
    return 0;
}

// The frequency pulse of the CPM family at P = 2 S samples per symbol:
// the rectangle, convolved with the caller's pulse when one is given.
int32_t Pulse_Taps(int32_t pulse_count, const double* pulse, int32_t samples_per_symbol, Heap_Array<double>& source,
                   Heap_Array<double>& rectangle, Heap_Array<double>& combined, const double** taps,
                   int32_t* taps_count) {
    const int32_t p = 2 * samples_per_symbol;
    if (Rectangle_Pulse(p, source, rectangle) != 0) return -1;
    *taps = rectangle.get();
    *taps_count = p + 1;
    if (pulse != nullptr) {
        if (!combined.Allocate(static_cast<size_t>(p) + static_cast<size_t>(pulse_count))) return -1;
        Convolve_Linear(p + 1, rectangle.get(), pulse_count, pulse, combined.get());
        *taps = combined.get();
        *taps_count = p + pulse_count;
    }
    return 0;
}

// work holds the frequency signal f at work[S .. S + M2 - 1]. Delays it
// cyclically by S samples in place (the last S samples move to the front),
// accumulates the phase from index start and writes cos and sin of every
// second phase.
void Accumulate_Phase(int32_t k_symbols, double* work, double* phase, int32_t start, int32_t samples_per_symbol,
                      double modulation_index, double* out_i, double* out_q) {
    const int32_t s = samples_per_symbol;
    const int32_t m2 = 2 * k_symbols * s;
    for (int32_t i = 0; i < s; ++i) work[i] = work[m2 + i];
    const double start_phase = *phase;
    double previous = start_phase;
    for (int32_t i = 0; i < start; ++i) work[i] = start_phase;
    const double step = kPi * modulation_index;
    for (int32_t i = start; i < m2; ++i) {
        previous = previous + step * work[i] / s;
        work[i] = previous;
    }
    *phase = previous;
    for (int32_t j = 0; j < k_symbols * s; ++j) {
        out_i[j] = std::cos(work[2 * j]);
        out_q[j] = std::sin(work[2 * j]);
    }
}

// Frequency signal, half-symbol delay and phase of the two modulators.
int32_t Modulate(int32_t k_symbols, const double* x, double* phase, int32_t start, int32_t pulse_count,
                 const double* pulse, int32_t samples_per_symbol, double modulation_index, double* out_i,
                 double* out_q) {
    const size_t m2 = 2 * static_cast<size_t>(k_symbols) * samples_per_symbol;
    Heap_Array<double> source, rectangle, combined, work;
    const double* taps = nullptr;
    int32_t taps_count = 0;
    if (Pulse_Taps(pulse_count, pulse, samples_per_symbol, source, rectangle, combined, &taps, &taps_count) != 0 ||
        !work.Allocate(m2 + samples_per_symbol)) {
        return -1;
    }
    Interpolate_Cyclic(k_symbols, x, taps_count, taps, 2 * samples_per_symbol, work.get() + samples_per_symbol);
    Accumulate_Phase(k_symbols, work.get(), phase, start, samples_per_symbol, modulation_index, out_i, out_q);
    return 0;
}

bool Index_In_Range(double h) { return h >= 0.1 && h <= 2.0; }

// Checks shared by Modulate_CPM and Shape_CPM_Frequency.
int32_t Check_Cpm(int32_t k_symbols, int32_t pulse_count, int32_t samples_per_symbol, double modulation_index) {
    if (k_symbols < 6 || k_symbols > 1048576) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 128) return 2;
    const int64_t ks = static_cast<int64_t>(k_symbols) * samples_per_symbol;
    if (pulse_count < 4 || pulse_count > 5121 || pulse_count > 2 * ks + 1) return 3;
    if (ks > 4194304) return 4;
    if (!Index_In_Range(modulation_index)) return 5;
    return 0;
}
}  // namespace

int32_t Modulate_CPFSK(int32_t k_symbols, const double* x, double* phase, int32_t start, int32_t samples_per_symbol,
                       double modulation_index, double* out_i, double* out_q) {
    if (k_symbols < 6 || k_symbols > 1048576) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 128) return 2;
    const int64_t ks = static_cast<int64_t>(k_symbols) * samples_per_symbol;
    if (ks > 4194304) return 3;
    if (!Index_In_Range(modulation_index)) return 4;
    if (start < 0 || start > 2 * ks - 1) return 5;
    return Modulate(k_symbols, x, phase, start, 0, nullptr, samples_per_symbol, modulation_index, out_i, out_q);
}

int32_t Modulate_CPM(int32_t k_symbols, const double* x, double* phase, int32_t pulse_count, const double* pulse,
                     int32_t samples_per_symbol, double modulation_index, double* out_i, double* out_q) {
    const int32_t status = Check_Cpm(k_symbols, pulse_count, samples_per_symbol, modulation_index);
    if (status != 0) return status;
    return Modulate(k_symbols, x, phase, 0, pulse_count, pulse, samples_per_symbol, modulation_index, out_i, out_q);
}

int32_t Shape_CPM_Frequency(int32_t k_symbols, const double* x, int32_t pulse_count, const double* pulse,
                            int32_t samples_per_symbol, double modulation_index, double* y) {
    const int32_t status = Check_Cpm(k_symbols, pulse_count, samples_per_symbol, modulation_index);
    if (status != 0) return status;
    Heap_Array<double> source, rectangle, combined;
    const double* taps = nullptr;
    int32_t taps_count = 0;
    if (Pulse_Taps(pulse_count, pulse, samples_per_symbol, source, rectangle, combined, &taps, &taps_count) != 0) {
        return -1;
    }
    Interpolate_Cyclic(k_symbols, x, taps_count, taps, 2 * samples_per_symbol, y);
    return 0;
}
}  // namespace oskel
