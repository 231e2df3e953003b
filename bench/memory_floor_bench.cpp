// What memory costs on this machine, for the floors that bench/summarise.py
// prints beside the job's figures: the streaming rate of one thread over
// arrays far larger than the caches (read one, write another, pages
// faulted in beforehand), and the first touch of fresh pages. Beside them
// the one cost that the export's bytes fix apart from the filter: the
// maths library's cosine and sine of every angle of the band shift, and
// the same values from the band shift's exact vector form.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brevast/exact_sine_cosine.h"

namespace {

constexpr size_t kStreamReals = size_t{1} << 24;  // 128 MiB per array

void BM_Floor_Stream(benchmark::State& state) {
    std::vector<double> x(kStreamReals, 1.0), y(kStreamReals, 0.0);
    for (auto _ : state) {
        for (size_t k = 0; k < kStreamReals; ++k) y[k] = x[k] * 1.0000001;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // Bytes the loop asks for: 8 read and 8 written per real.
    state.counters["bytes_per_ns"] = benchmark::Counter(static_cast<double>(kStreamReals) * 16 * 1e-9,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Floor_Stream)->Unit(benchmark::kMillisecond);

// One byte written per 4 KiB page of a fresh anonymous mapping (no huge
// pages asked for), the mapping released after each round.
void BM_Floor_FirstTouch(benchmark::State& state) {
    constexpr size_t kBytes = size_t{64} << 20;
    for (auto _ : state) {
        void* block = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            state.SkipWithError("no mapping");
            return;
        }
        madvise(block, kBytes, MADV_NOHUGEPAGE);
        auto* bytes = static_cast<unsigned char*>(block);
        for (size_t k = 0; k < kBytes; k += 4096) bytes[k] = 1;
        benchmark::DoNotOptimize(bytes);
        munmap(block, kBytes);
    }
    state.counters["us_per_page"] =
        benchmark::Counter(static_cast<double>(kBytes / 4096) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor_FirstTouch)->Unit(benchmark::kMillisecond);

// The band shift's angles of the job's frame (1 536 000 samples, 1 MHz
// at 153.6 MHz), each cosine and sine by the maths library, stored as the
// shift keeps them: the least the shift can cost while its values stay the
// library's bit for bit.
void BM_Floor_LibmSincos(benchmark::State& state) {
    constexpr int64_t kSamples = 1536000;
    std::vector<double> u(kSamples), v(kSamples);
    const double w = 2.0 * 3.141592653589793 * -1e6 / 153.6e6;
    for (auto _ : state) {
        for (int64_t k = 0; k < kSamples; ++k) {
            const double theta = w * static_cast<double>(k);
            u[k] = std::cos(theta);
            v[k] = std::sin(theta);
        }
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor_LibmSincos)->Unit(benchmark::kMillisecond);

// The same values, bit for bit, through Sine_Cosine as the band shift
// calls it: the angles of a block of 256 samples, then their cosines and
// sines. Argument 0: the widest form this machine has; 1: the AVX2 form.
void BM_Floor_ExactSincos(benchmark::State& state) {
    const auto kernel = state.range(0) == 0 ? oskel::Sine_Cosine_Kernel::Avx512 : oskel::Sine_Cosine_Kernel::Avx2;
    if (!oskel::Sine_Cosine_With(kernel, 0, nullptr, nullptr, nullptr)) {
        state.SkipWithError("no such form on this machine");
        return;
    }
    constexpr int64_t kSamples = 1536000;
    constexpr int64_t kBlock = 256;
    std::vector<double> u(kSamples), v(kSamples);
    const double w = 2.0 * 3.141592653589793 * -1e6 / 153.6e6;
    double angles[kBlock];
    for (auto _ : state) {
        for (int64_t start = 0; start < kSamples; start += kBlock) {
            const int64_t count = kSamples - start < kBlock ? kSamples - start : kBlock;
            for (int64_t j = 0; j < count; ++j) angles[j] = w * static_cast<double>(start + j);
            oskel::Sine_Cosine_With(kernel, count, angles, v.data() + start, u.data() + start);
        }
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor_ExactSincos)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
