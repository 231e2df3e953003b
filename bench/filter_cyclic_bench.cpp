// The clipping engine's hot loop: a 191-tap cyclic filter over a frame of
// 1 536 000 samples, fast kernels against the plain scalar definition.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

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
}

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
    ->ArgName("kernel_0auto_1scalar_2sse2_3avx2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
