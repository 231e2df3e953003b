// Transform time per size; the radix-2 sizes reuse their cached tables.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "signal_library/fft.h"

namespace {

void BM_FftTransform(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> re(n), im(n);
    for (int32_t k = 0; k < n; ++k) {
        re[k] = std::sin(0.01 * k);
        im[k] = std::cos(0.003 * k);
    }
    oskel::Fft_Transform(n, re.data(), im.data(), oskel::FFT_FORWARD);  // builds the tables
    int direction = oskel::FFT_INVERSE;
    for (auto _ : state) {
        oskel::Fft_Transform(n, re.data(), im.data(), direction);
        direction = 1 - direction;
        benchmark::DoNotOptimize(re.data());
    }
    state.counters["ns_per_transform"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(n);
}
BENCHMARK(BM_FftTransform)->Arg(1024)->Arg(65536)->Arg(1048576)->Arg(1536000)->Unit(benchmark::kMicrosecond);

}  // namespace
