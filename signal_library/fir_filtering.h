// Time-domain and cyclic FIR filtering and interpolation. Cyclic routines
// treat every array as one period of a periodic signal. Statuses: 0, the number of the first failed check, or -1 when a
// temporary block cannot be allocated. Outputs must not overlap inputs.
#pragma once

#include <cstdint>

#include "support/range_runner.h"

namespace oskel {

inline constexpr int32_t PROTOTYPE_TAPS = 761;
inline constexpr int32_t PROTOTYPE_SPS = 128;
inline constexpr int32_t PROTOTYPE_CENTRE = 380;

// y (n + m - 1 reals) = x (n) * h (m). 1: n < 1; 2: m < 1.
int32_t Convolve_Linear(int32_t n, const double* x, int32_t m, const double* h, double* y);

// y[i] = sum_j x[(i - H + j) mod N] h[L-1-j], j ascending, H = (L-1) div 2:
// the centre tap multiplies x[i]. 1: N < 1; 2: L < 1 or L > 2N + 1.
int32_t Filter_Cyclic(int32_t n, const double* x, int32_t taps_count, const double* h, double* y);

// The plain scalar loop of the definition above; every fast path of
// Filter_Cyclic gives bit-identical results.
void Filter_Cyclic_Reference(int32_t n, const double* x, int32_t taps_count, const double* h, double* y);

// The kernels behind Filter_Cyclic, selectable so that tests and
// benchmarks can hold each against the reference. Automatic picks the
// widest the processor runs; an unavailable kernel falls back to Scalar.
// Avx2 computes 16 outputs per step, Avx2_Wide 32. Long arrays are split
// over the runner's threads when one is given; Filter_Cyclic gives none.
enum class Fir_Kernel { Automatic, Scalar, Sse2, Avx2, Avx2_Wide, Avx512 };  // Avx512: 128 or 176 outputs per step
bool Fir_Kernel_Available(Fir_Kernel kernel);
int32_t Filter_Cyclic_Using(Fir_Kernel kernel, int32_t n, const double* x, int32_t taps_count, const double* h,
                            double* y, Range_Runner* runner = nullptr);

// y[t] = sum_j x[t + j] h[L-1-j] for t in [0, count), j ascending from 0.0,
// x holding count + L - 1 reals: the sums Filter_Cyclic forms, bit for bit,
// for outputs whose inputs the caller has laid out in x (wrapped or not).
// On the calling thread only; nothing is done for count < 1 or L < 1.
void Filter_Valid(int32_t count, const double* x, int32_t taps_count, const double* h, double* y);

// Cyclic interpolation by S: the K inputs spread S apart with zeros between,
// filtered cyclically over M = K S outputs (only the non-zero inputs are
// multiplied). 1: K < 1 or K S beyond the signed 32-bit range;
// 2: S outside 4..256; 3: L < 1 or L > 2 K S + 1.
int32_t Interpolate_Cyclic(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                           int32_t samples_per_symbol, double* y);

// Checked interpolator; hold 1 first holds each symbol for one symbol
// period (a box of S taps of 1/S convolved with h). 1: K outside
// 6..1048576; 2: S outside 4..128; 3: L outside 4..2561 or L > K S + 1;
// 4: K S > 4194304; 5: hold not 0 or 1; -1: no memory.
int32_t Interpolate_Symbols(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                            int32_t samples_per_symbol, int32_t hold, double* y);

// Filter_Cyclic for long prototypes. 1: N outside 24..4194304;
// 2: L outside 4..761 or L > 2N + 1.
int32_t Filter_Cyclic_Checked(int32_t n, const double* x, int32_t taps_count, const double* h, double* y);

// Unit-sum taps for S samples per symbol from the 761-tap prototype at 128:
// 2 (380 div (128 div S)) + 1 taps. 1: S outside 4..128.
int32_t Decimate_Prototype(const double* prototype, int32_t samples_per_symbol, double* taps);

}  // namespace oskel
