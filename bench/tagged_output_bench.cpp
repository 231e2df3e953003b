// A tagged output through the in-memory API as the tool writes it: the
// file written (PAPR tag, codes, records) and read back for its figures
// (Write_Measured), the write alone and the read alone, at the tool's two
// bench lengths and on 1 and 8 threads. Run it pinned beside another
// build's copy to compare the two; OSKEL_BENCH_DIR names the folder the
// files go to (default /tmp).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "oskel/quality.hpp"
#include "oskel/waveform_io.hpp"

namespace {

namespace api = oskel::api;

struct Input {
    std::vector<double> i, q;
};

// A clipped-looking waveform of n samples, the same on every run.
const Input& Samples(size_t n) {
    static Input cached;
    if (cached.i.size() != n) {
        cached.i.resize(n);
        cached.q.resize(n);
        uint64_t state = 0x9E3779B97F4A7C15u;
        for (size_t k = 0; k < n; ++k) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
            const double phase = 0.37 * static_cast<double>(k) + 6.283185307179586 * u;
            cached.i[k] = std::cos(phase) * (0.5 + u);
            cached.q[k] = std::sin(phase) * (1.5 - u);
        }
    }
    return cached;
}

std::string Bench_Path(const char* name) {
    const char* dir = std::getenv("OSKEL_BENCH_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/oskel-tagged-bench-" + std::to_string(getpid()) + "-" + name;
}

api::Write_Options Options(int32_t threads) {
    api::Write_Options o;
    o.format = api::File_Format::Tagged;
    o.tagged.sampling_freq = 153.6e6;
    o.threads = threads;
    return o;
}

void Write_Measured(benchmark::State& state) {
    const Input& in = Samples(static_cast<size_t>(state.range(0)));
    const api::Write_Options o = Options(static_cast<int32_t>(state.range(1)));
    const std::string path = Bench_Path("measured.wv");
    for (auto _ : state) {
        api::Written_Waveform w;
        if (api::Write_Measured(path, o, in.i, in.q, api::Int16_Scaling{}, &w)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(w.i.data());
    }
    unlink(path.c_str());
}

void Write_Only(benchmark::State& state) {
    const Input& in = Samples(static_cast<size_t>(state.range(0)));
    const api::Write_Options o = Options(static_cast<int32_t>(state.range(1)));
    const std::string path = Bench_Path("write.wv");
    for (auto _ : state) {
        if (api::Write_Waveform(path, o, in.i, in.q)) state.SkipWithError("write failed");
    }
    unlink(path.c_str());
}

void Read_Only(benchmark::State& state) {
    const Input& in = Samples(static_cast<size_t>(state.range(0)));
    const std::string path = Bench_Path("read.wv");
    if (api::Write_Waveform(path, Options(1), in.i, in.q)) state.SkipWithError("write failed");
    api::Read_Options r;
    r.format = api::File_Format::Tagged;
    r.threads = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        api::Waveform back;
        if (api::Read_Waveform(path, r, &back)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.i.data());
    }
    unlink(path.c_str());
}

void Lengths_And_Threads(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {1536000, 10000000}) {
        for (const int64_t threads : {1, 8}) b->Args({n, threads});
    }
    b->ArgNames({"n", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Write_Measured)->Apply(Lengths_And_Threads);
BENCHMARK(Write_Only)->Apply(Lengths_And_Threads);
BENCHMARK(Read_Only)->Apply(Lengths_And_Threads);

}  // namespace

BENCHMARK_MAIN();
