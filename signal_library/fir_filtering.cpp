#include "signal_library/fir_filtering.h"

#include <cmath>
#include <cstdint>

#include "support/cpu_features.h"
#include "support/heap_array.h"
#include "support/range_runner.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace oskel {

namespace {

// One output of the cyclic filter by its definition, with the index
// wrapped by a running counter instead of a division per tap.
inline double Cyclic_Output(int32_t n, const double* x, int32_t taps_count, const double* h, int32_t i) {
    const int32_t half = (taps_count - 1) / 2;
    // Never negative (half <= n), and formed in 64 bits so that it cannot
    // overflow for the longest arrays.
    int64_t index = static_cast<int64_t>(i) - half + n;
    if (index >= n) index -= n;
    double sum = 0.0;
    for (int32_t j = 0; j < taps_count; ++j) {
        sum += x[index] * h[taps_count - 1 - j];
        if (++index == n) index = 0;
    }
    return sum;
}

// Interior outputs i in [first, last) touch x[i - half .. i - half + L - 1]
// without wrapping. Vectorised across outputs: each lane keeps its own sum
// and adds the taps in the same ascending order as the definition, so the
// results are identical to the scalar loop.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void Interior_Avx2(const double* x, int32_t taps_count, const double* h, double* y,
                                                   int32_t first, int32_t last) {
    const int32_t half = (taps_count - 1) / 2;
    const double* rev = h + taps_count - 1;
    int32_t i = first;
    for (; i + 16 <= last; i += 16) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) {
            const __m256d tap = _mm256_broadcast_sd(rev - j);
            const double* p = base + j;
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(p), tap));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(p + 4), tap));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(p + 8), tap));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(p + 12), tap));
        }
        _mm256_storeu_pd(y + i, a0);
        _mm256_storeu_pd(y + i + 4, a1);
        _mm256_storeu_pd(y + i + 8, a2);
        _mm256_storeu_pd(y + i + 12, a3);
    }
    for (; i + 4 <= last; i += 4) {
        __m256d a0 = _mm256_setzero_pd();
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) {
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(base + j), _mm256_broadcast_sd(rev - j)));
        }
        _mm256_storeu_pd(y + i, a0);
    }
    for (; i < last; ++i) {
        double sum = 0.0;
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) sum += base[j] * rev[-j];
        y[i] = sum;
    }
}

// 32 outputs per step in eight accumulators: enough independent sums to
// hide the adder's latency. Accumulator k < 4 (outputs i + 4k .. + 3)
// takes tap j from the input vector at offset o = 4k + j and accumulator
// k + 4 the same tap from offset o + 16, so walking o upwards each tap is
// loaded once for two sums and each input vector once for four; every sum
// still adds its taps in increasing order.
__attribute__((target("avx2"))) void Interior_Avx2_Wide(const double* x, int32_t taps_count, const double* h, double* y,
                                                        int32_t first, int32_t last) {
    if (taps_count <= 12) {
        Interior_Avx2(x, taps_count, h, y, first, last);
        return;
    }
    const int32_t half = (taps_count - 1) / 2;
    const double* rev = h + taps_count - 1;
    int32_t i = first;
    for (; i + 32 <= last; i += 32) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
        __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
        __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
        const double* base = x + i - half;
#define OSKEL_FIR_TERMS(low, high, k)                                 \
    do {                                                              \
        const __m256d tap = _mm256_broadcast_sd(rev - (o - 4 * (k))); \
        low = _mm256_add_pd(low, _mm256_mul_pd(v, tap));              \
        high = _mm256_add_pd(high, _mm256_mul_pd(w, tap));            \
    } while (false)
        // Offsets below 12 reach only the sums whose first taps they hold.
        for (int32_t o = 0; o < 12; ++o) {
            const __m256d v = _mm256_loadu_pd(base + o), w = _mm256_loadu_pd(base + o + 16);
            OSKEL_FIR_TERMS(a0, a4, 0);
            if (o >= 4) OSKEL_FIR_TERMS(a1, a5, 1);
            if (o >= 8) OSKEL_FIR_TERMS(a2, a6, 2);
        }
        for (int32_t o = 12; o < taps_count; ++o) {
            const __m256d v = _mm256_loadu_pd(base + o), w = _mm256_loadu_pd(base + o + 16);
            OSKEL_FIR_TERMS(a0, a4, 0);
            OSKEL_FIR_TERMS(a1, a5, 1);
            OSKEL_FIR_TERMS(a2, a6, 2);
            OSKEL_FIR_TERMS(a3, a7, 3);
        }
        // The last taps of the later sums.
        for (int32_t o = taps_count; o < taps_count + 12; ++o) {
            const __m256d v = _mm256_loadu_pd(base + o), w = _mm256_loadu_pd(base + o + 16);
            if (o < taps_count + 4) OSKEL_FIR_TERMS(a1, a5, 1);
            if (o < taps_count + 8) OSKEL_FIR_TERMS(a2, a6, 2);
            OSKEL_FIR_TERMS(a3, a7, 3);
        }
#undef OSKEL_FIR_TERMS
        _mm256_storeu_pd(y + i, a0);
        _mm256_storeu_pd(y + i + 4, a1);
        _mm256_storeu_pd(y + i + 8, a2);
        _mm256_storeu_pd(y + i + 12, a3);
        _mm256_storeu_pd(y + i + 16, a4);
        _mm256_storeu_pd(y + i + 20, a5);
        _mm256_storeu_pd(y + i + 24, a6);
        _mm256_storeu_pd(y + i + 28, a7);
    }
    Interior_Avx2(x, taps_count, h, y, i, last);
}

// AVX-512 kernels. A block of 8 R G outputs sits in R G registers of
// eight outputs: register k of group g holds outputs i + 8 (R g + k) .. + 7.
// At input offset o, register k takes tap j = o - 8 k from the vector at
// base + 8 R g + o, so walking o upwards one load serves the R registers
// of its group and one tap the G registers of its row, and every sum
// still adds its taps in increasing order, from 0.0, with a rounded
// product and a rounded sum per tap. Needs at least 8 (R - 1) taps.
// Seven loads in eight straddle two cache lines, and with the taps'
// broadcasts they bound the speed: more registers per group make fewer of
// them per multiply-add (2 groups of 11: one load per 11 multiply-adds
// of a group, against one per 4 with 4 groups of 4).
#define OSKEL_AVX512 __attribute__((target("avx512f")))

template <int Groups, int Regs, int Low, int High>
OSKEL_AVX512 inline __attribute__((always_inline)) void Avx512_Offset(const double* base, const double* rev, int32_t o,
                                                                      __m512d (&acc)[Groups][Regs]) {
    __m512d v[Groups];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) v[g] = _mm512_loadu_pd(base + 8 * Regs * g + o);
#pragma GCC unroll 16
    for (int k = Low; k <= High; ++k) {
        const __m512d tap = _mm512_set1_pd(rev[-(o - 8 * k)]);
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) acc[g][k] = _mm512_add_pd(acc[g][k], _mm512_mul_pd(v[g], tap));
    }
}

// The offsets of phase P: the first R - 1 phases of eight offsets reach
// only the registers whose first taps they hold, phase R - 1 every
// register, the last R - 1 phases only those whose last taps they hold.
template <int Groups, int Regs, int P>
OSKEL_AVX512 inline __attribute__((always_inline)) void Avx512_Phases(const double* base, int32_t taps_count,
                                                                      const double* rev, int32_t o,
                                                                      __m512d (&acc)[Groups][Regs]) {
    if constexpr (P < Regs - 1) {
        for (; o < 8 * (P + 1); ++o) Avx512_Offset<Groups, Regs, 0, P>(base, rev, o, acc);
    } else if constexpr (P == Regs - 1) {
        for (; o < taps_count; ++o) Avx512_Offset<Groups, Regs, 0, Regs - 1>(base, rev, o, acc);
    } else {
        constexpr int kDone = P - Regs + 1;
        for (; o < taps_count + 8 * kDone; ++o) Avx512_Offset<Groups, Regs, kDone, Regs - 1>(base, rev, o, acc);
    }
    if constexpr (P < 2 * Regs - 2) Avx512_Phases<Groups, Regs, P + 1>(base, taps_count, rev, o, acc);
}

template <int Groups, int Regs>
OSKEL_AVX512 void Avx512_Block(const double* base, int32_t taps_count, const double* rev, double* y) {
    __m512d acc[Groups][Regs];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
#pragma GCC unroll 16
        for (int k = 0; k < Regs; ++k) acc[g][k] = _mm512_setzero_pd();
    }
    Avx512_Phases<Groups, Regs, 0>(base, taps_count, rev, 0, acc);
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g) {
#pragma GCC unroll 16
        for (int k = 0; k < Regs; ++k) _mm512_storeu_pd(y + 8 * (Regs * g + k), acc[g][k]);
    }
}

// 8 R outputs tap by tap, one load per register and tap: any tap count.
template <int Registers>
OSKEL_AVX512 void Avx512_Rows(const double* base, int32_t taps_count, const double* rev, double* y) {
    __m512d acc[Registers];
#pragma GCC unroll 8
    for (int r = 0; r < Registers; ++r) acc[r] = _mm512_setzero_pd();
    for (int32_t j = 0; j < taps_count; ++j) {
        const __m512d tap = _mm512_set1_pd(rev[-j]);
#pragma GCC unroll 8
        for (int r = 0; r < Registers; ++r)
            acc[r] = _mm512_add_pd(acc[r], _mm512_mul_pd(_mm512_loadu_pd(base + 8 * r + j), tap));
    }
#pragma GCC unroll 8
    for (int r = 0; r < Registers; ++r) _mm512_storeu_pd(y + 8 * r, acc[r]);
}

OSKEL_AVX512 void Interior_Avx512(const double* x, int32_t taps_count, const double* h, double* y, int32_t first,
                                  int32_t last) {
    const int32_t half = (taps_count - 1) / 2;
    const double* rev = h + taps_count - 1;
    int32_t i = first;
    // The most registers per group that the taps keep busy for most of
    // the block: 2 x 11 from 88 taps, 2 x 8 from 56, 4 x 4 from 24.
    if (taps_count >= 88) {
        for (; i + 176 <= last; i += 176) Avx512_Block<2, 11>(x + i - half, taps_count, rev, y + i);
    }
    if (taps_count >= 56) {
        for (; i + 128 <= last; i += 128) Avx512_Block<2, 8>(x + i - half, taps_count, rev, y + i);
    }
    if (taps_count >= 24) {
        for (; i + 128 <= last; i += 128) Avx512_Block<4, 4>(x + i - half, taps_count, rev, y + i);
    }
    for (; i + 64 <= last; i += 64) Avx512_Rows<8>(x + i - half, taps_count, rev, y + i);
    for (; i + 8 <= last; i += 8) Avx512_Rows<1>(x + i - half, taps_count, rev, y + i);
    if (i < last) {
        // The last outputs in the low lanes; masked lanes read nothing.
        const __mmask8 lanes = static_cast<__mmask8>((1u << (last - i)) - 1u);
        const double* base = x + i - half;
        __m512d acc = _mm512_setzero_pd();
        for (int32_t j = 0; j < taps_count; ++j) {
            acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, base + j), _mm512_set1_pd(rev[-j])));
        }
        _mm512_mask_storeu_pd(y + i, lanes, acc);
    }
}
#undef OSKEL_AVX512

// The x86-64 baseline (SSE2): two outputs per register.
void Interior_Sse2(const double* x, int32_t taps_count, const double* h, double* y, int32_t first, int32_t last) {
    const int32_t half = (taps_count - 1) / 2;
    const double* rev = h + taps_count - 1;
    int32_t i = first;
    for (; i + 8 <= last; i += 8) {
        __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
        __m128d a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) {
            const __m128d tap = _mm_set1_pd(rev[-j]);
            const double* p = base + j;
            a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(p), tap));
            a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(p + 2), tap));
            a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(p + 4), tap));
            a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(p + 6), tap));
        }
        _mm_storeu_pd(y + i, a0);
        _mm_storeu_pd(y + i + 2, a1);
        _mm_storeu_pd(y + i + 4, a2);
        _mm_storeu_pd(y + i + 6, a3);
    }
    for (; i < last; ++i) {
        double sum = 0.0;
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) sum += base[j] * rev[-j];
        y[i] = sum;
    }
}
#endif

void Interior_Scalar(const double* x, int32_t taps_count, const double* h, double* y, int32_t first, int32_t last) {
    const int32_t half = (taps_count - 1) / 2;
    const double* rev = h + taps_count - 1;
    for (int32_t i = first; i < last; ++i) {
        double sum = 0.0;
        const double* base = x + i - half;
        for (int32_t j = 0; j < taps_count; ++j) sum += base[j] * rev[-j];
        y[i] = sum;
    }
}

Fir_Kernel Resolve(Fir_Kernel kernel) {
    if (kernel == Fir_Kernel::Automatic) {
        if (Cpu_Has_Avx512f()) return Fir_Kernel::Avx512;
        return Cpu_Has_Avx2() ? Fir_Kernel::Avx2_Wide : Fir_Kernel::Sse2;
    }
    return Fir_Kernel_Available(kernel) ? kernel : Fir_Kernel::Scalar;
}

void Interior(Fir_Kernel kernel, const double* x, int32_t taps_count, const double* h, double* y, int32_t first,
              int32_t last) {
    switch (Resolve(kernel)) {
#if defined(__x86_64__)
        case Fir_Kernel::Avx512: Interior_Avx512(x, taps_count, h, y, first, last); return;
        case Fir_Kernel::Avx2_Wide: Interior_Avx2_Wide(x, taps_count, h, y, first, last); return;
        case Fir_Kernel::Avx2: Interior_Avx2(x, taps_count, h, y, first, last); return;
        case Fir_Kernel::Sse2: Interior_Sse2(x, taps_count, h, y, first, last); return;
#endif
        default: Interior_Scalar(x, taps_count, h, y, first, last); return;
    }
}

}  // namespace

int32_t Convolve_Linear(int32_t n, const double* x, int32_t m, const double* h, double* y) {
    if (n < 1) return 1;
    if (m < 1) return 2;
    const int64_t outputs = static_cast<int64_t>(n) + m - 1;
    for (int64_t i = 0; i < outputs; ++i) {
        const int64_t lo = i - m + 1 > 0 ? i - m + 1 : 0;
        const int64_t hi = i < n - 1 ? i : n - 1;
        double sum = 0.0;
        for (int64_t j = lo; j <= hi; ++j) sum += x[j] * h[i - j];
        y[i] = sum;
    }
    return 0;
}

void Filter_Cyclic_Reference(int32_t n, const double* x, int32_t taps_count, const double* h, double* y) {
    const int32_t half = (taps_count - 1) / 2;
    for (int32_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < taps_count; ++j) {
            sum += x[(static_cast<int64_t>(i) - half + j + n) % n] * h[taps_count - 1 - j];
        }
        y[i] = sum;
    }
}

bool Fir_Kernel_Available(Fir_Kernel kernel) {
    switch (kernel) {
#if defined(__x86_64__)
        case Fir_Kernel::Avx512: return Cpu_Has_Avx512f();
        case Fir_Kernel::Avx2_Wide:
        case Fir_Kernel::Avx2: return Cpu_Has_Avx2();
        case Fir_Kernel::Sse2: return true;
#endif
        case Fir_Kernel::Automatic:
        case Fir_Kernel::Scalar: return true;
        default: return false;
    }
}

int32_t Filter_Cyclic(int32_t n, const double* x, int32_t taps_count, const double* h, double* y) {
    return Filter_Cyclic_Using(Fir_Kernel::Automatic, n, x, taps_count, h, y);
}

int32_t Filter_Cyclic_Using(Fir_Kernel kernel, int32_t n, const double* x, int32_t taps_count, const double* h,
                            double* y, Range_Runner* runner) {
    if (n < 1) return 1;
    if (taps_count < 1 || taps_count > 2 * static_cast<int64_t>(n) + 1) return 2;
    const int32_t half = (taps_count - 1) / 2;
    // Outputs whose taps stay inside the array take the fast path; the
    // others wrap around the ends.
    const int32_t first = half;
    const int32_t last = n - (taps_count - 1 - half);
    if (last <= first) {
        for (int32_t i = 0; i < n; ++i) y[i] = Cyclic_Output(n, x, taps_count, h, i);
        return 0;
    }
    for (int32_t i = 0; i < first; ++i) y[i] = Cyclic_Output(n, x, taps_count, h, i);
    // A runner's threads take contiguous ranges of outputs; each output is
    // the same sum, in the same order, whichever thread computes it.
    const Fir_Kernel resolved = Resolve(kernel);
    const int64_t min_range = 1 + (int64_t{1} << 22) / taps_count;
    Parallel_For(runner, last - first, min_range, [&](int64_t begin, int64_t end) {
        Interior(resolved, x, taps_count, h, y, first + static_cast<int32_t>(begin), first + static_cast<int32_t>(end));
    });
    for (int32_t i = last; i < n; ++i) y[i] = Cyclic_Output(n, x, taps_count, h, i);
    return 0;
}

void Filter_Valid(int32_t count, const double* x, int32_t taps_count, const double* h, double* y) {
    if (count < 1 || taps_count < 1) return;
    // The interior kernels read x[i - half + j]; starting them at x + half
    // makes output t read x[t + j], inside the caller's span.
    const int32_t half = (taps_count - 1) / 2;
    Interior(Fir_Kernel::Automatic, x + half, taps_count, h, y, 0, count);
}

int32_t Interpolate_Cyclic(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                           int32_t samples_per_symbol, double* y) {
    const int64_t m = static_cast<int64_t>(k_symbols) * samples_per_symbol;
    if (k_symbols < 1 || m > INT32_MAX) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 256) return 2;
    if (taps_count < 1 || taps_count > 2 * m + 1) return 3;
    const int64_t s = samples_per_symbol;
    const int64_t half = (taps_count - 1) / 2;
    for (int64_t i = 0; i < m; ++i) {
        const int64_t a = i - half + m;
        const int64_t r = a % s;
        double sum = 0.0;
        for (int64_t j = r == 0 ? 0 : s - r; j <= taps_count - 1; j += s) {
            sum += x[((a + j) % m) / s] * h[taps_count - 1 - j];
        }
        y[i] = sum;
    }
    return 0;
}

int32_t Interpolate_Symbols(int32_t k_symbols, const double* x, int32_t taps_count, const double* h,
                            int32_t samples_per_symbol, int32_t hold, double* y) {
    if (k_symbols < 6 || k_symbols > 1048576) return 1;
    if (samples_per_symbol < 4 || samples_per_symbol > 128) return 2;
    const int64_t ks = static_cast<int64_t>(k_symbols) * samples_per_symbol;
    if (taps_count < 4 || taps_count > 2561 || taps_count > ks + 1) return 3;
    if (ks > 4194304) return 4;
    if (hold != 0 && hold != 1) return 5;
    if (hold == 0) return Interpolate_Cyclic(k_symbols, x, taps_count, h, samples_per_symbol, y);
    Heap_Array<double> box, held;
    if (!box.Allocate(static_cast<size_t>(samples_per_symbol))) return -1;
    if (!held.Allocate(static_cast<size_t>(taps_count) + samples_per_symbol - 1)) return -1;
    for (int32_t k = 0; k < samples_per_symbol; ++k) box[k] = 1.0 / samples_per_symbol;
    Convolve_Linear(taps_count, h, samples_per_symbol, box.get(), held.get());
    Interpolate_Cyclic(k_symbols, x, taps_count + samples_per_symbol - 1, held.get(), samples_per_symbol, y);
    return 0;
}

int32_t Filter_Cyclic_Checked(int32_t n, const double* x, int32_t taps_count, const double* h, double* y) {
    if (n < 24 || n > 4194304) return 1;
    if (taps_count < 4 || taps_count > 761 || taps_count > 2 * n + 1) return 2;
    return Filter_Cyclic(n, x, taps_count, h, y);
}

int32_t Decimate_Prototype(const double* prototype, int32_t samples_per_symbol, double* taps) {
    if (samples_per_symbol < 4 || samples_per_symbol > 128) return 1;
    const int32_t step = PROTOTYPE_SPS / samples_per_symbol;
    const int32_t half = PROTOTYPE_CENTRE / step;
    for (int32_t m = 0; m <= half; ++m) {
        const double value = prototype[PROTOTYPE_CENTRE + m * step];
        taps[half + m] = value;
        taps[half - m] = value;
    }
    double sum = taps[half];
    for (int32_t m = 1; m <= half; ++m) sum += 2.0 * taps[half + m];
    for (int32_t k = 0; k <= 2 * half; ++k) taps[k] /= sum;
    return 0;
}

}  // namespace oskel
