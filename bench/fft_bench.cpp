// Transform time per length: the general transform (tables cached per
// length), the plain radix-2 and chirp forms it replaced, and FFTW as the
// peer (FFTW_ESTIMATE, split real/imaginary arrays in place: the same
// layout as ours). Compare ns_per_transform of rows with the same length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "signal_library/fft.h"

#if defined(OSKEL_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace {

struct Signal {
    std::vector<double> re, im;
    explicit Signal(int32_t n) : re(static_cast<size_t>(n)), im(static_cast<size_t>(n)) {
        for (int32_t k = 0; k < n; ++k) {
            re[k] = std::sin(0.01 * k);
            im[k] = std::cos(0.003 * k);
        }
    }
};

void Report(benchmark::State& state) {
    state.counters["ns_per_transform"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Forward and inverse alternate so that the values stay bounded.
template <int32_t (*Routine)(int32_t, double*, double*, int32_t)>
void BM_Fft(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Signal s(n);
    if (Routine(n, s.re.data(), s.im.data(), oskel::FFT_FORWARD) != 0) {  // builds the tables
        state.SkipWithError("length not taken");
        return;
    }
    int32_t direction = oskel::FFT_INVERSE;
    for (auto _ : state) {
        Routine(n, s.re.data(), s.im.data(), direction);
        direction = 1 - direction;
        benchmark::DoNotOptimize(s.re.data());
    }
    Report(state);
}

void Lengths(benchmark::internal::Benchmark* b) {
    for (int64_t n : {1024, 65536, 1048576, 1000, 100000, 1536000, 30720, 122880, 100003, 1000003}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform_Radix2)
    ->Arg(1024)
    ->Arg(65536)
    ->Arg(1048576)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform_Chirp)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

#if defined(OSKEL_BENCH_FFTW)
void BM_Fftw_Estimate(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Signal s(n);
    fftw_iodim dim{n, 1, 1};
    // The inverse is the forward transform with the parts exchanged.
    fftw_plan forward = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, s.re.data(), s.im.data(), s.re.data(),
                                                 s.im.data(), FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, s.im.data(), s.re.data(), s.im.data(),
                                                 s.re.data(), FFTW_ESTIMATE);
    bool go_forward = true;
    for (auto _ : state) {
        fftw_execute(go_forward ? forward : inverse);
        // FFTW leaves the scaling to the caller; ours divides by n.
        if (!go_forward) {
            for (int32_t k = 0; k < n; ++k) {
                s.re[k] /= n;
                s.im[k] /= n;
            }
        }
        go_forward = !go_forward;
        benchmark::DoNotOptimize(s.re.data());
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    Report(state);
}
BENCHMARK(BM_Fftw_Estimate)->Apply(Lengths);
#endif

}  // namespace
