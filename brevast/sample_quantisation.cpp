/*
 * Turns real samples into offset-binary codes, stored either as int32 arrays or as 8-byte
 * little-endian records. The record and pair forms follow the arithmetic of Quantised_Code, one
 * value at a time or eight at a time with AVX-512, in the same order of operations so that the
 * codes agree. There a value out of range does not stop the work: it sets a flag that is reported
 * once the whole range is done.
 */
#include "brevast/sample_quantisation.h"

#include <atomic>
#include <cmath>

#include "brevast/avx512_intrinsics.h"
#include "brevast/waveform_statistics.h"
#include "signal_library/offset_binary.h"
#include "support/byte_order.h"
#include "support/cpu_features.h"
#include "support/range_runner.h"

namespace oskel {

int32_t Quantise_Samples(double* values, int32_t* codes, int32_t n, double peak, int32_t bits) {
    // Wider codes would not fit the signed 32-bit code array.
    if (bits < 1 || bits > 31) return 1;
    // The epsilon keeps the divisor above zero for a silent signal: with peak 0 and 14 bits, a
    // zero sample scales to 0 and gets code trunc(0.5 x 16383) = 8191.
    const double divisor = peak + POWER_EPSILON;
    for (int32_t k = 0; k < n; ++k) {
        values[k] = values[k] / divisor;
        // Written as a negated test so that NaN, which fails both comparisons, is refused too.
        if (!(values[k] >= -1.0 && values[k] <= 1.0)) return 1;
    }
    Unit_Range_To_Codes(values, codes, n, bits);
    return 0;
}

namespace {

bool Quantise_Records_Scalar(const double* i_values, const double* q_values, int64_t begin, int64_t end, double divisor,
                             double top, unsigned char* records) {
    // Each run's values are all read before its records are written over
    // the first of them.
    constexpr int64_t kRun = 512;
    int32_t code_i[kRun], code_q[kRun];
    bool outside = false;
    // A record is as wide as a double, so a run overlaid on i_values overwrites only its own
    // samples and later runs still read untouched input.
    for (int64_t first = begin; first < end; first += kRun) {
        const int64_t count = end - first < kRun ? end - first : kRun;
        for (int64_t t = 0; t < count; ++t) {
            code_i[t] = Quantised_Code(i_values[first + t], divisor, top, &outside);
            code_q[t] = Quantised_Code(q_values[first + t], divisor, top, &outside);
        }
        for (int64_t t = 0; t < count; ++t) {
            Store_Le32(static_cast<uint32_t>(code_i[t]), records + 8 * (first + t));
            Store_Le32(static_cast<uint32_t>(code_q[t]), records + 8 * (first + t) + 4);
        }
    }
    return outside;
}

#if defined(__x86_64__)
// Eight codes of Quantised_Code, every step rounded as there; lanes
// outside -1 .. 1 (or NaN) give 0 and clear their bit of *inside.
__attribute__((target("avx512f"))) inline __m512i Codes8(__m512d v, __m512d divisor, __m512d top, __mmask8* inside) {
    const __m512d one = _mm512_set1_pd(1.0);
    // A true division, since multiplying by a reciprocal could round differently from the scalar
    // form.
    v = _mm512_div_pd(v, divisor);
    const __mmask8 in_range = static_cast<__mmask8>(_mm512_cmp_pd_mask(v, _mm512_set1_pd(-1.0), _CMP_GE_OQ) &
                                                    _mm512_cmp_pd_mask(v, one, _CMP_LE_OQ));
    *inside = static_cast<__mmask8>(*inside & in_range);
    v = _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(v, one), _mm512_set1_pd(0.5)), top);
    // For a top up to 2^31 - 1 the codes are non-negative, so widening leaves the upper half of
    // each lane zero, as the caller's OR needs.
    return _mm512_maskz_cvtepi32_epi64(in_range, _mm512_cvttpd_epi32(v));
}

// On x86-64 a 64-bit lane of in-phase code | quadrature code << 32 is the
// record's little-endian bytes.
__attribute__((target("avx512f"))) bool Quantise_Records_Avx512(const double* i_values, const double* q_values,
                                                                int64_t begin, int64_t end, double divisor, double top,
                                                                unsigned char* records) {
    const __m512d d = _mm512_set1_pd(divisor), t = _mm512_set1_pd(top);
    __mmask8 inside = 0xFF;
    int64_t k = begin;
    for (; k + 8 <= end; k += 8) {
        const __m512i ci = Codes8(_mm512_loadu_pd(i_values + k), d, t, &inside);
        const __m512i cq = Codes8(_mm512_loadu_pd(q_values + k), d, t, &inside);
        // Both loads come before this store, so records may overlay i_values. Codes 1 and 2 give
        // the lane 0x0000000200000001, stored as bytes 01 00 00 00 02 00 00 00.
        _mm512_storeu_si512(records + 8 * k, _mm512_or_si512(ci, _mm512_slli_epi64(cq, 32)));
    }
    _mm256_zeroupper();
    // Finishes the last 0 to 7 samples at their absolute index k. Called ahead of the || below, so
    // the tail is written even when a vector lane was refused.
    const bool rest = Quantise_Records_Scalar(i_values, q_values, k, end, divisor, top, records);
    return inside != 0xFF || rest;
}
#endif

}  // namespace

bool Quantise_Records(const double* i_values, const double* q_values, int64_t begin, int64_t end, double divisor,
                      double top, unsigned char* records, bool vector) {
#if defined(__x86_64__)
    if (vector && Cpu_Has_Avx512f())
        return Quantise_Records_Avx512(i_values, q_values, begin, end, divisor, top, records);
#else
    (void)vector;
#endif
    return Quantise_Records_Scalar(i_values, q_values, begin, end, divisor, top, records);
}

bool Quantise_Tagged_Records(const double* i_values, const double* q_values, int64_t begin, int64_t end,
                             double full_scale, unsigned char* records) {
    // With 14 bits top is 16383; a sample equal to a full scale of 1.0 gives just under 16383 and
    // truncates to 16382.
    return Quantise_Records(i_values, q_values, begin, end, full_scale + POWER_EPSILON, std::pow(2.0, QUANT_BITS) - 1.0,
                            records);
}

int32_t Quantise_Sample_Pairs(const double* i_values, const double* q_values, int32_t* i_codes, int32_t* q_codes,
                              int32_t n, double peak, int32_t bits, Range_Runner* runner) {
    if (bits < 1 || bits > 31) return 1;
    const double divisor = peak + POWER_EPSILON;
    const double top = std::pow(2.0, bits) - 1.0;
    // Shared by all ranges and only ever changed to true, so relaxed stores in any order give the
    // same answer.
    std::atomic<bool> refused{false};
    Parallel_For(runner, n, 65536, [&](int64_t begin, int64_t end) {
        // A flag local to the range keeps the loop off the shared atomic, which is stored to at
        // most once per range.
        bool outside = false;
        for (int64_t k = begin; k < end; ++k) {
            i_codes[k] = Quantised_Code(i_values[k], divisor, top, &outside);
            q_codes[k] = Quantised_Code(q_values[k], divisor, top, &outside);
        }
        if (outside) refused.store(true, std::memory_order_relaxed);
    });
    return refused.load() ? 1 : 0;
}

}  // namespace oskel
