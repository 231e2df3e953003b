// The clipping engine's hot loop: a 191-tap cyclic filter over a frame of
// 1 536 000 samples, fast kernels against the plain scalar definition, in
// multiply-adds per nanosecond next to the machine's own multiply+add
// peak (separate multiply and add, as the filter computes them, measured
// by a kernel of independent register-only sums in the same run) at 256
// and at 512 bits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "signal_library/fir_filtering.h"
#include "signal_library/pulse_shaping.h"

namespace {

constexpr int32_t kSamples = 1536000;
constexpr int32_t kTaps = 191;

struct Frame {
    std::vector<double> x = std::vector<double>(kSamples);
    std::vector<double> h = std::vector<double>(kTaps);
    std::vector<double> y = std::vector<double>(kSamples);
    Frame() {
        for (int32_t i = 0; i < kSamples; ++i) x[i] = std::sin(0.001 * i) + 0.3 * std::cos(0.17 * i);
        oskel::Design_Raised_Cosine(kTaps, 2, 0.1, h.data());
    }
};

Frame& Shared_Frame() {
    static Frame frame;
    return frame;
}

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The interior outputs each take kTaps multiply-adds; the few wrapped
    // ones at the ends the same.
    state.counters["MAC_per_ns"] =
        benchmark::Counter(static_cast<double>(kSamples) * kTaps * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

#if defined(__x86_64__)
// Seven independent sums a = a + b * c in 256-bit registers (each with a
// multiplicand of its own, 15 of the 16 registers), separate multiply and
// add: the arithmetic peak with nothing to load.
constexpr int kPeakSums = 7;

__attribute__((target("avx2"), noinline)) double Multiply_Add_Peak(int64_t rounds) {
    __m256d a0 = _mm256_set1_pd(0), a1 = _mm256_set1_pd(1), a2 = _mm256_set1_pd(2), a3 = _mm256_set1_pd(3);
    __m256d a4 = _mm256_set1_pd(4), a5 = _mm256_set1_pd(5), a6 = _mm256_set1_pd(6);
    __m256d b0 = _mm256_set1_pd(1e-9), b1 = _mm256_set1_pd(2e-9), b2 = _mm256_set1_pd(3e-9), b3 = _mm256_set1_pd(4e-9);
    __m256d b4 = _mm256_set1_pd(5e-9), b5 = _mm256_set1_pd(6e-9), b6 = _mm256_set1_pd(7e-9);
    __m256d c = _mm256_set1_pd(0.999999999);
    for (int64_t r = 0; r < rounds; ++r) {
        // Keeps the products inside the loop.
        __asm__ volatile("" : "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3), "+x"(b4), "+x"(b5), "+x"(b6), "+x"(c));
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(b0, c));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(b1, c));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(b2, c));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(b3, c));
        a4 = _mm256_add_pd(a4, _mm256_mul_pd(b4, c));
        a5 = _mm256_add_pd(a5, _mm256_mul_pd(b5, c));
        a6 = _mm256_add_pd(a6, _mm256_mul_pd(b6, c));
    }
    const __m256d total = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                                        _mm256_add_pd(_mm256_add_pd(a4, a5), a6));
    double lanes[4];
    _mm256_storeu_pd(lanes, total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// The same at 512 bits: eight independent sums, each with its own
// multiplicand (17 of the 32 registers), enough to cover the adder's
// latency on either kind of core.
constexpr int kPeakSums512 = 8;

__attribute__((target("avx512f"), noinline)) double Multiply_Add_Peak_512(int64_t rounds) {
    __m512d a0 = _mm512_set1_pd(0), a1 = _mm512_set1_pd(1), a2 = _mm512_set1_pd(2), a3 = _mm512_set1_pd(3);
    __m512d a4 = _mm512_set1_pd(4), a5 = _mm512_set1_pd(5), a6 = _mm512_set1_pd(6), a7 = _mm512_set1_pd(7);
    __m512d b0 = _mm512_set1_pd(1e-9), b1 = _mm512_set1_pd(2e-9), b2 = _mm512_set1_pd(3e-9), b3 = _mm512_set1_pd(4e-9);
    __m512d b4 = _mm512_set1_pd(5e-9), b5 = _mm512_set1_pd(6e-9), b6 = _mm512_set1_pd(7e-9), b7 = _mm512_set1_pd(8e-9);
    __m512d c = _mm512_set1_pd(0.999999999);
    for (int64_t r = 0; r < rounds; ++r) {
        __asm__ volatile("" : "+v"(b0), "+v"(b1), "+v"(b2), "+v"(b3), "+v"(b4), "+v"(b5), "+v"(b6), "+v"(b7), "+v"(c));
        a0 = _mm512_add_pd(a0, _mm512_mul_pd(b0, c));
        a1 = _mm512_add_pd(a1, _mm512_mul_pd(b1, c));
        a2 = _mm512_add_pd(a2, _mm512_mul_pd(b2, c));
        a3 = _mm512_add_pd(a3, _mm512_mul_pd(b3, c));
        a4 = _mm512_add_pd(a4, _mm512_mul_pd(b4, c));
        a5 = _mm512_add_pd(a5, _mm512_mul_pd(b5, c));
        a6 = _mm512_add_pd(a6, _mm512_mul_pd(b6, c));
        a7 = _mm512_add_pd(a7, _mm512_mul_pd(b7, c));
    }
    const __m512d total = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a0, a1), _mm512_add_pd(a2, a3)),
                                        _mm512_add_pd(_mm512_add_pd(a4, a5), _mm512_add_pd(a6, a7)));
    double lanes[8];
    _mm512_storeu_pd(lanes, total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
}

// Multiply-adds per ns of one of the peak loops, which takes multiply-adds
// of `lanes` reals in `sums` registers per round.
void Run_Peak(benchmark::State& state, oskel::Fir_Kernel needs, double (*peak)(int64_t), int sums, int lanes) {
    if (!oskel::Fir_Kernel_Available(needs)) {
        state.SkipWithError("instruction set not available on this processor");
        return;
    }
    constexpr int64_t kRounds = 1 << 20;
    for (auto _ : state) benchmark::DoNotOptimize(peak(kRounds));
    state.counters["MAC_per_ns"] = benchmark::Counter(static_cast<double>(kRounds) * sums * lanes * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MultiplyAddPeak(benchmark::State& state) {
    Run_Peak(state, oskel::Fir_Kernel::Avx2, Multiply_Add_Peak, kPeakSums, 4);
}
BENCHMARK(BM_MultiplyAddPeak)->Unit(benchmark::kMillisecond);

void BM_MultiplyAddPeak512(benchmark::State& state) {
    Run_Peak(state, oskel::Fir_Kernel::Avx512, Multiply_Add_Peak_512, kPeakSums512, 8);
}
BENCHMARK(BM_MultiplyAddPeak512)->Unit(benchmark::kMillisecond);
#endif

void BM_FilterCyclic_ScalarReference(benchmark::State& state) {
    Frame& f = Shared_Frame();
    for (auto _ : state) {
        oskel::Filter_Cyclic_Reference(kSamples, f.x.data(), kTaps, f.h.data(), f.y.data());
        benchmark::DoNotOptimize(f.y.data());
    }
    Report(state);
}
BENCHMARK(BM_FilterCyclic_ScalarReference)->Unit(benchmark::kMillisecond);

void BM_FilterCyclic(benchmark::State& state) {
    const auto kernel = static_cast<oskel::Fir_Kernel>(state.range(0));
    if (!oskel::Fir_Kernel_Available(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    Frame& f = Shared_Frame();
    for (auto _ : state) {
        oskel::Filter_Cyclic_Using(kernel, kSamples, f.x.data(), kTaps, f.h.data(), f.y.data());
        benchmark::DoNotOptimize(f.y.data());
    }
    Report(state);
}
BENCHMARK(BM_FilterCyclic)
    ->ArgName("kernel_0auto_1scalar_2sse2_3avx2_4avx2wide_5avx512")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
