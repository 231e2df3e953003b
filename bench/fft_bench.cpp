// Transform time per length: the in-memory API's fast transform (a plan
// made once, on split and on interleaved arrays, and each vector kernel of
// the plan layer on its own), the signal library's radix-2 and chirp
// routines and the general entry that chooses between them, and FFTW as
// the peer (benchmarks only): FFTW_ESTIMATE on split arrays in place (our
// split layout), and FFTW_ESTIMATE and FFTW_MEASURE in its natural
// interleaved layout, in place, its inverse scaled as ours is. Compare
// ns_per_transform of rows with the same length; plan time is excluded
// everywhere (BM_Fast_Fft_Plan measures ours on its own). Separate cases
// see different load on a shared machine: BM_Fft_Pair runs ours and FFTW
// in its interleaved layout alternately in one case, on one buffer, and
// reports the ratios of its rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <span>
#include <utility>
#include <vector>

#include "api/fft_plans.h"
#include "oskel/fft.hpp"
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
    std::vector<std::complex<double>> Interleaved() const {
        std::vector<std::complex<double>> x(re.size());
        for (size_t k = 0; k < re.size(); ++k) x[k] = {re[k], im[k]};
        return x;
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

using oskel::api::Fft_Direction;

// A plan made once, then run on the data that layout holds.
template <class Layout>
void Run_Fast(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Layout data{Signal(n)};
    oskel::api::Fft_Plan plan;
    if (oskel::api::Fft_Plan::Create(n, &plan)) {
        state.SkipWithError("no plan");
        return;
    }
    Fft_Direction direction = Fft_Direction::Forward;
    for (auto _ : state) {
        data.Run(plan, direction);
        direction = direction == Fft_Direction::Forward ? Fft_Direction::Inverse : Fft_Direction::Forward;
    }
    Report(state);
}

struct Split_Parts {
    Signal s;
    explicit Split_Parts(Signal from) : s(std::move(from)) {}
    void Run(const oskel::api::Fft_Plan& plan, Fft_Direction direction) {
        (void)plan.Execute(s.re, s.im, direction);
        benchmark::DoNotOptimize(s.re.data());
    }
};

struct Interleaved_Values {
    std::vector<std::complex<double>> x;
    explicit Interleaved_Values(const Signal& from) : x(from.Interleaved()) {}
    void Run(const oskel::api::Fft_Plan& plan, Fft_Direction direction) {
        (void)plan.Execute(x, direction);
        benchmark::DoNotOptimize(x.data());
    }
};

void BM_Fast_Fft_Split(benchmark::State& state) { Run_Fast<Split_Parts>(state); }
void BM_Fast_Fft_Interleaved(benchmark::State& state) { Run_Fast<Interleaved_Values>(state); }

// The plan layer on one kernel, on interleaved values: each instruction
// set's path beside the others (they give the same bits).
template <oskel::Fft_Kernel Kernel>
void BM_Fast_Fft_Kernel(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    if (!oskel::Fft_Kernel_Available(Kernel)) {
        state.SkipWithError("not on this processor");
        return;
    }
    oskel::Fft_Plan* plan = oskel::Fft_Plan_Create_On(n, Kernel);
    if (plan == nullptr) {
        state.SkipWithError("no plan");
        return;
    }
    std::vector<std::complex<double>> x = Signal(n).Interleaved();
    double* parts = reinterpret_cast<double*>(x.data());
    bool forward = true;
    for (auto _ : state) {
        oskel::Fft_Plan_Execute(plan, parts, parts + 1, 2, forward, nullptr);
        forward = !forward;
        benchmark::DoNotOptimize(x.data());
    }
    oskel::Fft_Plan_Destroy(plan);
    Report(state);
}

// Plan time on its own, to set against one transform of the same length.
void BM_Fast_Fft_Plan(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        oskel::api::Fft_Plan plan;
        if (oskel::api::Fft_Plan::Create(n, &plan)) {
            state.SkipWithError("no plan");
            return;
        }
        benchmark::DoNotOptimize(&plan);
    }
}

void Lengths(benchmark::internal::Benchmark* b) {
    // Powers of two, 2-3-5 lengths, lengths with factors 7, 11 and 13, primes.
    for (int64_t n : {256, 1024, 4096, 65536, 1048576, 4194304, 1000, 100000, 1536000, 30720, 122880, 1001, 14336,
                      229376, 344064, 100003, 1000003}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Fast_Fft_Split)->Apply(Lengths);
BENCHMARK(BM_Fast_Fft_Interleaved)->Apply(Lengths);
BENCHMARK(BM_Fast_Fft_Plan)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fast_Fft_Kernel, oskel::Fft_Kernel::Baseline)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fast_Fft_Kernel, oskel::Fft_Kernel::Avx2)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fast_Fft_Kernel, oskel::Fft_Kernel::Avx512)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform)->Arg(1024)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform_Radix2)
    ->Arg(1024)
    ->Arg(65536)
    ->Arg(1048576)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Fft, oskel::Fft_Transform_Chirp)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

#if defined(OSKEL_BENCH_FFTW)
// The inverse's scaling as ours does it: count reals times 1 / n, in one
// contiguous loop.
void Scale(double* x, int64_t count, int32_t n) {
    const double scale = 1.0 / n;
    for (int64_t k = 0; k < count; ++k) x[k] *= scale;
}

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
        // FFTW leaves the scaling to the caller; ours multiplies by 1 / n.
        if (!go_forward) Scale(s.re.data(), n, n);
        if (!go_forward) Scale(s.im.data(), n, n);
        go_forward = !go_forward;
        benchmark::DoNotOptimize(s.re.data());
    }
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    Report(state);
}
BENCHMARK(BM_Fftw_Estimate)->Apply(Lengths);

// FFTW in its own interleaved layout, in place: a forward and an inverse
// plan with the given flags, the array filled after planning (FFTW_MEASURE
// overwrites it).
struct Fftw_Interleaved_Plans {
    int32_t n;
    fftw_complex* x;
    fftw_plan forward, inverse;
    Fftw_Interleaved_Plans(int32_t length, unsigned flags)
        : n(length),
          x(fftw_alloc_complex(static_cast<size_t>(length))),
          forward(fftw_plan_dft_1d(n, x, x, FFTW_FORWARD, flags)),
          inverse(fftw_plan_dft_1d(n, x, x, FFTW_BACKWARD, flags)) {
        const Signal s(n);
        for (int32_t k = 0; k < n; ++k) {
            x[k][0] = s.re[k];
            x[k][1] = s.im[k];
        }
    }
    Fftw_Interleaved_Plans(const Fftw_Interleaved_Plans&) = delete;
    Fftw_Interleaved_Plans& operator=(const Fftw_Interleaved_Plans&) = delete;
    ~Fftw_Interleaved_Plans() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(x);
    }
    // One transform, the inverse scaled as ours is.
    void Run(bool go_forward) {
        fftw_execute(go_forward ? forward : inverse);
        if (!go_forward) Scale(&x[0][0], 2 * static_cast<int64_t>(n), n);
        benchmark::DoNotOptimize(x);
    }
};

template <unsigned Flags>
void BM_Fftw_Interleaved(benchmark::State& state) {
    Fftw_Interleaved_Plans fftw(static_cast<int32_t>(state.range(0)), Flags);
    bool go_forward = true;
    for (auto _ : state) {
        fftw.Run(go_forward);
        go_forward = !go_forward;
    }
    Report(state);
}
BENCHMARK_TEMPLATE(BM_Fftw_Interleaved, FFTW_ESTIMATE)->Apply(Lengths);
BENCHMARK_TEMPLATE(BM_Fftw_Interleaved, FFTW_MEASURE)->Apply(Lengths);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 != 0 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// Ours (a plan made once) and FFTW with the given flags, both interleaved
// and in place on the same buffer, in alternate blocks of an even count
// of transforms (forward and inverse alternating, the inverse scaled),
// the side that goes first alternating too. Each round gives the ratio
// ours / FFTW of its two blocks; the counters are the median and minimum
// of those ratios and of each side's time per transform.
constexpr int kPairRounds = 9;

template <unsigned Flags>
void BM_Fft_Pair(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Fftw_Interleaved_Plans fftw(n, Flags);
    oskel::api::Fft_Plan plan;
    if (oskel::api::Fft_Plan::Create(n, &plan)) {
        state.SkipWithError("no plan");
        return;
    }
    // fftw_complex is an array of two doubles, laid out as std::complex.
    const std::span<std::complex<double>> values(reinterpret_cast<std::complex<double>*>(fftw.x),
                                                 static_cast<size_t>(n));
    const auto ours = [&](int64_t count) {
        for (int64_t t = 0; t < count; ++t) {
            (void)plan.Execute(values, t % 2 == 0 ? Fft_Direction::Forward : Fft_Direction::Inverse);
            benchmark::DoNotOptimize(values.data());
        }
    };
    const auto theirs = [&](int64_t count) {
        for (int64_t t = 0; t < count; ++t) fftw.Run(t % 2 == 0);
    };
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](auto run, int64_t count) {
        const Clock::time_point start = Clock::now();
        run(count);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Blocks of about 2 ms, counted on a warm run of ours.
    ours(2);
    theirs(2);
    const double once = seconds(ours, 2) / 2;
    const int64_t count = 2 * std::max<int64_t>(1, static_cast<int64_t>(1e-3 / std::max(once, 1e-9)));
    std::vector<double> ratios, ours_ns, theirs_ns;
    for (auto _ : state) {
        for (int round = 0; round < kPairRounds; ++round) {
            double a, b;
            if (round % 2 == 0) {
                a = seconds(ours, count);
                b = seconds(theirs, count);
            } else {
                b = seconds(theirs, count);
                a = seconds(ours, count);
            }
            ratios.push_back(a / b);
            ours_ns.push_back(1e9 * a / static_cast<double>(count));
            theirs_ns.push_back(1e9 * b / static_cast<double>(count));
        }
    }
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ours_ns_median"] = Median(ours_ns);
    state.counters["ours_ns_min"] = *std::min_element(ours_ns.begin(), ours_ns.end());
    state.counters["fftw_ns_median"] = Median(theirs_ns);
    state.counters["fftw_ns_min"] = *std::min_element(theirs_ns.begin(), theirs_ns.end());
}
BENCHMARK_TEMPLATE(BM_Fft_Pair, FFTW_ESTIMATE)->Apply(Lengths)->Iterations(1);
#endif

}  // namespace
