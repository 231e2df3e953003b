// The whole clipping job through the export (tagged file in, tagged file
// out, mode 1, 1 536 000 samples of a multi-carrier waveform), the same
// job through the in-memory API on arrays (one thread and several), and
// each of its stages on the same data.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "brevast/band_shift.h"
#include "brevast/clipping_engine.h"
#include "brevast/clipping_job.h"
#include "brevast/clipping_work_area.h"
#include "brevast/iq_sample_files.h"
#include "brevast/sample_quantisation.h"
#include "brevast/tagged_waveform_reader.h"
#include "brevast/tagged_waveform_writer.h"
#include "brevast/waveform_statistics.h"
#include "oskel/brevast.h"
#include "oskel/clipping.hpp"
#include "support/heap_array.h"
#include "support/worker_pool.h"

namespace {

constexpr int32_t kSamples = 1536000;
constexpr double kRate = 153.6e6;

struct Job_Data {
    std::string input = "/tmp/oskel-bench-in-" + std::to_string(getpid()) + ".wv";
    std::string output = "/tmp/oskel-bench-out-" + std::to_string(getpid()) + ".wv";
    // The same samples as text pairs, written on first use.
    std::string text_input = "/tmp/oskel-bench-in-" + std::to_string(getpid()) + ".txt";
    std::vector<double> i_values = std::vector<double>(kSamples), q_values = std::vector<double>(kSamples);
    std::vector<int32_t> i_codes = std::vector<int32_t>(kSamples), q_codes = std::vector<int32_t>(kSamples);

    Job_Data() {
        // Four 5 MHz carriers of 16 tones each, scattered phases.
        for (int c = 0; c < 64; ++c) {
            const double f = (-7.5e6 + 5e6 * (c / 16)) + (c % 16 - 7.5) * 200e3;
            const double phase = std::fmod(2.39996 * c * c, 2 * std::numbers::pi);
            const double w = 2 * std::numbers::pi * f / kRate;
            for (int32_t k = 0; k < kSamples; ++k) {
                i_values[k] += std::cos(w * k + phase);
                q_values[k] += std::sin(w * k + phase);
            }
        }
        auto i_copy = i_values, q_copy = q_values;
        double pi = 0, pq = 0;
        oskel::Find_Peak_Magnitude(i_copy.data(), kSamples, &pi);
        oskel::Find_Peak_Magnitude(q_copy.data(), kSamples, &pq);
        oskel::Quantise_Samples(i_copy.data(), i_codes.data(), kSamples, std::max(pi, pq), oskel::QUANT_BITS);
        oskel::Quantise_Samples(q_copy.data(), q_codes.data(), kSamples, std::max(pi, pq), oskel::QUANT_BITS);
        oskel::Write_Waveform_File(input.c_str(), i_codes.data(), q_codes.data(), 0, 0, 0, kRate, kSamples, 0, 0, 0, 0,
                                   0, 0, 0, 0);
    }
    const std::string& Text_Input() {
        if (!text_written) {
            oskel::Write_IQ_Text_File(text_input.c_str(), i_values.data(), q_values.data(), kSamples);
            text_written = true;
        }
        return text_input;
    }
    bool text_written = false;

    ~Job_Data() {
        std::remove(input.c_str());
        std::remove(output.c_str());
        std::remove(text_input.c_str());
    }
};

Job_Data& Data() {
    static Job_Data data;
    return data;
}

Clipping_Settings Settings() {
    Clipping_Settings s{};
    s.Sampling_Freq = kRate;
    s.Clip_Ratio = 0.8;
    s.Band_Upper = 11e6;
    s.Band_Lower = -9e6;
    s.Clip_Mode = 1;
    s.Marker1_Mode = 1;
    s.Marker1_Segment1 = 100;
    s.Marker1_Segment2 = 100;
    return s;
}

void BM_ClippingJob_Export(benchmark::State& state) {
    Job_Data& d = Data();
    double probability[CCDF_BINS], level[CCDF_BINS];
    for (auto _ : state) {
        Clipping_Settings s = Settings();
        if (Oskel_Clipping_Tool(&s, probability, level, 0, 0, d.input.c_str(), d.output.c_str()) != 0) {
            state.SkipWithError("job failed");
            return;
        }
    }
}
BENCHMARK(BM_ClippingJob_Export)->Unit(benchmark::kMillisecond);

// The job on arrays in memory with the export's settings and values (no
// file read or written), on state.range(0) threads.
oskel::api::Clip_Settings Api_Settings() {
    oskel::api::Clip_Settings s;
    s.sampling_freq = kRate;
    s.clip_ratio = 0.8;
    s.band_upper = 11e6;
    s.band_lower = -9e6;
    s.normalise_level = false;
    return s;
}

// The call on state.range(0) threads, its result made and dropped each time.
void Run_Api_Job(benchmark::State& state, const std::vector<double>& i, const std::vector<double>& q,
                 oskel::api::Clip_Settings s = Api_Settings()) {
    s.threads = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        oskel::api::Clip_Result r;
        if (oskel::api::Clip(i, q, s, &r)) {
            state.SkipWithError("job failed");
            return;
        }
        benchmark::DoNotOptimize(r.i.data());
    }
}

void BM_ClippingJob_Api(benchmark::State& state) { Run_Api_Job(state, Data().i_values, Data().q_values); }
BENCHMARK(BM_ClippingJob_Api)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The settings with the ratio the band derives (15) given and the band
// left where it is: the job that reads the caller's arrays in place.
oskel::api::Clip_Settings Uncentred(oskel::api::Clip_Settings s) {
    s.bandwidth_ratio = 15;
    s.centre_band = false;
    return s;
}

void BM_ClippingJob_Api_Uncentred(benchmark::State& state) {
    Run_Api_Job(state, Data().i_values, Data().q_values, Uncentred(Api_Settings()));
}
BENCHMARK(BM_ClippingJob_Api_Uncentred)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The same carriers over 10 000 000 samples, each tone advanced by a
// complex rotation per sample (a few thousand times quicker to make than a
// cosine and sine per sample, its drift far below the benchmark's concern).
struct Large_Data {
    static constexpr int32_t kLargeSamples = 10000000;
    std::vector<double> i_values = std::vector<double>(kLargeSamples), q_values = std::vector<double>(kLargeSamples);

    Large_Data() {
        for (int c = 0; c < 64; ++c) {
            const double f = (-7.5e6 + 5e6 * (c / 16)) + (c % 16 - 7.5) * 200e3;
            const double phase = std::fmod(2.39996 * c * c, 2 * std::numbers::pi);
            const double w = 2 * std::numbers::pi * f / kRate;
            const double step_re = std::cos(w), step_im = std::sin(w);
            double re = std::cos(phase), im = std::sin(phase);
            for (int32_t k = 0; k < kLargeSamples; ++k) {
                i_values[k] += re;
                q_values[k] += im;
                const double next_re = re * step_re - im * step_im;
                im = re * step_im + im * step_re;
                re = next_re;
            }
        }
    }
};

// BM_ClippingJob_Api at 10 M samples: named BM_ClippingJob_Api/threads/samples
// (the second argument only names the size) so that the filters that pick
// the 1.536 M runs by thread count pick these.
void BM_ClippingJob_Api_Samples(benchmark::State& state) {
    static const Large_Data data;
    Run_Api_Job(state, data.i_values, data.q_values);
}
BENCHMARK(BM_ClippingJob_Api_Samples)
    ->Name("BM_ClippingJob_Api")
    ->Args({1, Large_Data::kLargeSamples})
    ->Args({8, Large_Data::kLargeSamples})
    ->Unit(benchmark::kMillisecond);

// Resident bytes of this process now.
long Resident_Bytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// One job in a child process that has done nothing else since it was
// forked: its peak resident growth over its start and its page faults.
template <class Job>
void Measure_Memory(benchmark::State& state, const Job& job) {
    double peak_growth = 0, faults = 0;
    for (auto _ : state) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            double report[2] = {-1, -1};
            const long before = Resident_Bytes();
            rusage start{}, end{};
            getrusage(RUSAGE_SELF, &start);
            if (job()) {
                getrusage(RUSAGE_SELF, &end);
                report[0] = static_cast<double>(end.ru_maxrss) * 1024.0 - static_cast<double>(before);
                report[1] = static_cast<double>(end.ru_minflt - start.ru_minflt);
            }
            ssize_t ignored = write(pipe_ends[1], report, sizeof report);
            (void)ignored;
            _exit(0);
        }
        close(pipe_ends[1]);
        double report[2] = {-1, -1};
        if (read(pipe_ends[0], report, sizeof report) != sizeof report || report[0] < 0) {
            state.SkipWithError("job failed in the child");
        }
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        peak_growth = report[0];
        faults = report[1];
    }
    state.counters["peak_rss_bytes_per_sample"] = peak_growth / kSamples;
    state.counters["page_faults"] = faults;
    state.counters["faulted_4k_bytes_per_sample"] = faults * 4096.0 / kSamples;
}

void BM_ClippingJob_Memory(benchmark::State& state) {
    Job_Data& d = Data();
    Measure_Memory(state, [&d] {
        double probability[CCDF_BINS], level[CCDF_BINS];
        Clipping_Settings s = Settings();
        return Oskel_Clipping_Tool(&s, probability, level, 0, 0, d.input.c_str(), d.output.c_str()) == 0;
    });
}
BENCHMARK(BM_ClippingJob_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same job from a text file of the same samples.
void BM_ClippingJob_Memory_Text(benchmark::State& state) {
    Job_Data& d = Data();
    const std::string& text = d.Text_Input();
    Measure_Memory(state, [&d, &text] {
        double probability[CCDF_BINS], level[CCDF_BINS];
        Clipping_Settings s = Settings();
        return Oskel_Clipping_Tool(&s, probability, level, 1, 0, text.c_str(), d.output.c_str()) == 0;
    });
}
BENCHMARK(BM_ClippingJob_Memory_Text)->Iterations(1)->Unit(benchmark::kMillisecond);

// The API's job on arrays that the caller holds already: what the call
// itself takes, its result included, on one thread and (the _Threads
// form) on state.range(0).
void Measure_Api_Memory(benchmark::State& state, int32_t threads,
                        const oskel::api::Clip_Settings& settings = Api_Settings()) {
    Job_Data& d = Data();
    Measure_Memory(state, [&d, threads, settings] {
        oskel::api::Clip_Settings s = settings;
        s.threads = threads;
        oskel::api::Clip_Result r;
        return !oskel::api::Clip(d.i_values, d.q_values, s, &r);
    });
}
void BM_ClippingJob_Api_Memory(benchmark::State& state) { Measure_Api_Memory(state, 1); }
BENCHMARK(BM_ClippingJob_Api_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ClippingJob_Api_Memory_Threads(benchmark::State& state) {
    Measure_Api_Memory(state, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_ClippingJob_Api_Memory_Threads)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
// The uncentred job on state.range(0) threads.
void BM_ClippingJob_Api_Memory_Uncentred(benchmark::State& state) {
    Measure_Api_Memory(state, static_cast<int32_t>(state.range(0)), Uncentred(Api_Settings()));
}
BENCHMARK(BM_ClippingJob_Api_Memory_Uncentred)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Stage_Read(benchmark::State& state) {
    Job_Data& d = Data();
    std::vector<double> i(kSamples), q(kSamples);
    for (auto _ : state) {
        int32_t count = 0;
        oskel::Read_Waveform_Length(d.input.c_str(), &count);
        oskel::Read_Waveform_Data(d.input.c_str(), i.data(), q.data(), kSamples, &count);
    }
}
BENCHMARK(BM_Stage_Read)->Unit(benchmark::kMillisecond);

struct Work {
    oskel::Heap_Array<double> block;
    Work() {
        size_t bytes = 0;
        oskel::Work_Area_Bytes(kSamples, &bytes);
        if (!block.Allocate((bytes + 7) / 8)) std::abort();
        oskel::Design_Clipping_Filter(block.get(), 15, kSamples);
    }
};

void BM_Stage_FilterDesign(benchmark::State& state) {
    Work w;
    for (auto _ : state) oskel::Design_Clipping_Filter(w.block.get(), 15, kSamples);
}
BENCHMARK(BM_Stage_FilterDesign)->Unit(benchmark::kMicrosecond);

void BM_Stage_TwoShifts(benchmark::State& state) {
    Job_Data& d = Data();
    auto i = d.i_values, q = d.q_values;
    for (auto _ : state) {
        oskel::Shift_Frequency(kSamples, i.data(), q.data(), -1e6, kRate);
        oskel::Shift_Frequency(kSamples, i.data(), q.data(), 1e6, kRate);
    }
}
BENCHMARK(BM_Stage_TwoShifts)->Unit(benchmark::kMillisecond);

// The job's pair: the shift in keeps its cosines and sines for the shift
// back (one sine and cosine per sample for both).
void BM_Stage_TwoShiftsKeptAngles(benchmark::State& state) {
    Job_Data& d = Data();
    auto i = d.i_values, q = d.q_values;
    std::vector<double> u(kSamples), v(kSamples);
    for (auto _ : state) {
        oskel::Shift_Frequency_Keeping(kSamples, i.data(), q.data(), -1e6, kRate, u.data(), v.data());
        oskel::Shift_Frequency_Back(kSamples, i.data(), q.data(), u.data(), v.data());
    }
}
BENCHMARK(BM_Stage_TwoShiftsKeptAngles)->Unit(benchmark::kMillisecond);

void BM_Stage_Engine(benchmark::State& state) {
    Job_Data& d = Data();
    Work w;
    std::vector<double> i(kSamples), q(kSamples);
    for (auto _ : state) {
        oskel::Clip_And_Filter(w.block.get(), kSamples, 0.8, d.i_values.data(), d.q_values.data(), i.data(), q.data(),
                               1);
    }
}
BENCHMARK(BM_Stage_Engine)->Unit(benchmark::kMillisecond);

// The lean engine's work block and arrays over the job's frame, one slot.
struct Lean_Setup {
    Work w;
    oskel::Gain_Region gain = oskel::Layout_Gain_Region(w.block.get(), kSamples);
    oskel::Filter_Region filter = oskel::Layout_Filter_Region(gain.end, kSamples);
    std::vector<double> table = std::vector<double>(oskel::GAIN_TABLE_SIZE);
    std::vector<double> scratch = std::vector<double>(oskel::Lean_Scratch_Reals(kSamples, 1));
    std::vector<double> in_i = std::vector<double>(kSamples), in_q = in_i, out_i = in_i, out_q = in_i;

    oskel::Lean_Engine_Block Block(oskel::Engine_Kernel kernel) {
        return oskel::Lean_Engine_Block{filter.taps, table.data(), scratch.data(), 1, nullptr, nullptr, kernel};
    }
    // The job's input into in_i and in_q, outside the timing.
    void Refill(benchmark::State& state) {
        state.PauseTiming();
        in_i = Data().i_values;
        in_q = Data().q_values;
        state.ResumeTiming();
    }
};

// The lean engine the job runs (mode 1, no band shift), its per-sample
// passes in the widest vector form the processor has (0) against the
// scalar ones (1), in the same run.
void BM_Stage_LeanEngine(benchmark::State& state) {
    Lean_Setup l;
    const oskel::Lean_Engine_Block block =
        l.Block(state.range(0) == 0 ? oskel::Engine_Kernel::Automatic : oskel::Engine_Kernel::Scalar);
    for (auto _ : state) {
        l.Refill(state);
        bool within = false;
        oskel::Clip_And_Filter_Lean(block, kSamples, 0.8, l.in_i.data(), l.in_q.data(), l.out_i.data(),
                                    l.out_q.data(), 1, false, 1e300, &within);
        benchmark::DoNotOptimize(l.out_i.data());
    }
}
BENCHMARK(BM_Stage_LeanEngine)->ArgName("scalar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The band-centred engine: the input turned beforehand and kept
// (Shift_Frequency_Keeping, then the engine turning its outputs back) (0)
// against the engine turning each sample as it reads it and making the
// kept values in its first pass (1), in the same run; the same outputs.
void BM_Stage_LeanEngine_Turned(benchmark::State& state) {
    Lean_Setup l;
    const oskel::Lean_Engine_Block block = l.Block(oskel::Engine_Kernel::Automatic);
    const oskel::Centring_Turns turns(-1e6, kRate);
    for (auto _ : state) {
        l.Refill(state);
        bool within = false;
        if (state.range(0) == 0) {
            oskel::Shift_Frequency_Keeping(kSamples, l.in_i.data(), l.in_q.data(), -1e6, kRate, l.out_i.data(),
                                           l.out_q.data());
            oskel::Clip_And_Filter_Lean(block, kSamples, 0.8, l.in_i.data(), l.in_q.data(), l.out_i.data(),
                                        l.out_q.data(), 1, true, 1e300, &within);
        } else {
            oskel::Clip_And_Filter_Lean(block, kSamples, 0.8, oskel::Array_Feed(l.in_i.data(), l.in_q.data()),
                                        l.out_i.data(), l.out_q.data(), 1, true, 1e300, &within, &turns);
        }
        benchmark::DoNotOptimize(l.out_i.data());
    }
}
BENCHMARK(BM_Stage_LeanEngine_Turned)->ArgName("as_read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The gain curve step alone as its own routine (table, envelope, index,
// rebuilt output); the engine runs the same work fused into one pass.
void BM_Stage_Engine_GainCurve(benchmark::State& state) {
    Job_Data& d = Data();
    Work w;
    const oskel::Gain_Region gain = oskel::Layout_Gain_Region(w.block.get(), kSamples);
    std::vector<double> i(kSamples), q(kSamples);
    for (auto _ : state) {
        oskel::Apply_Gain_Curve(kSamples, d.i_values.data(), d.q_values.data(), i.data(), q.data(), 0.6, gain);
    }
}
BENCHMARK(BM_Stage_Engine_GainCurve)->Unit(benchmark::kMillisecond);

void BM_Stage_Engine_ThreeFilterPasses(benchmark::State& state) {
    Job_Data& d = Data();
    Work w;
    const oskel::Gain_Region gain = oskel::Layout_Gain_Region(w.block.get(), kSamples);
    const oskel::Filter_Region filter = oskel::Layout_Filter_Region(gain.end, kSamples);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass)
            oskel::Filter_Shaping(kSamples, d.i_values.data(), out.data(), filter.taps);
    }
}
BENCHMARK(BM_Stage_Engine_ThreeFilterPasses)->Unit(benchmark::kMillisecond);

void BM_Stage_Ccdf(benchmark::State& state) {
    Job_Data& d = Data();
    std::vector<double> scratch(kSamples);
    double probability[CCDF_BINS], level[CCDF_BINS];
    int32_t counts[CCDF_BINS];
    for (auto _ : state) {
        oskel::Measure_Power_CCDF(kSamples, d.i_values.data(), d.q_values.data(), level, probability, scratch.data(),
                                  counts);
    }
}
BENCHMARK(BM_Stage_Ccdf)->Unit(benchmark::kMillisecond);

// The output's CCDF, PAPR, peaks and mean power: the separate passes
// against the one pass the job makes, on state.range(0) threads.
void BM_Stage_OutputFigures_Separate(benchmark::State& state) {
    Job_Data& d = Data();
    oskel::Worker_Pool pool(static_cast<int32_t>(state.range(0)));
    oskel::Range_Runner* const runner = state.range(0) > 1 ? &pool : nullptr;
    std::vector<double> scratch(kSamples);
    double probability[CCDF_BINS], level[CCDF_BINS];
    int32_t counts[CCDF_BINS];
    for (auto _ : state) {
        oskel::Measure_Power_CCDF(kSamples, d.i_values.data(), d.q_values.data(), level, probability, scratch.data(),
                                  counts, runner);
        double a, b, c, pi, pq;
        oskel::Measure_PAPR_And_Peaks(kSamples, d.i_values.data(), d.q_values.data(), &a, &b, &c, &pi, &pq);
        benchmark::DoNotOptimize(oskel::Mean_Power(d.i_values.data(), d.q_values.data(), kSamples));
    }
}
BENCHMARK(BM_Stage_OutputFigures_Separate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Stage_OutputFigures_OnePass(benchmark::State& state) {
    Job_Data& d = Data();
    oskel::Worker_Pool pool(static_cast<int32_t>(state.range(0)));
    oskel::Range_Runner* const runner = state.range(0) > 1 ? &pool : nullptr;
    double probability[CCDF_BINS], level[CCDF_BINS];
    for (auto _ : state) {
        // The engine hands the peaks over; measured here in their own pass.
        const oskel::Power_Peaks peaks =
            oskel::Measure_Power_Peaks(kSamples, d.i_values.data(), d.q_values.data(), runner);
        oskel::Power_Figures f;
        oskel::Measure_Power_Figures(kSamples, d.i_values.data(), d.q_values.data(), &peaks, level, probability, &f,
                                     runner);
        benchmark::DoNotOptimize(f.mean_power);
    }
}
BENCHMARK(BM_Stage_OutputFigures_OnePass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Stage_PaprAndQuantise(benchmark::State& state) {
    Job_Data& d = Data();
    std::vector<int32_t> codes(kSamples);
    for (auto _ : state) {
        state.PauseTiming();
        auto i = d.i_values, q = d.q_values;
        state.ResumeTiming();
        double a, b, c, pi, pq;
        oskel::Measure_PAPR(kSamples, i.data(), q.data(), &a, &b, &c);
        oskel::Find_Peak_Magnitude(i.data(), kSamples, &pi);
        oskel::Find_Peak_Magnitude(q.data(), kSamples, &pq);
        oskel::Quantise_Samples(i.data(), codes.data(), kSamples, std::max(pi, pq), oskel::QUANT_BITS);
        oskel::Quantise_Samples(q.data(), codes.data(), kSamples, std::max(pi, pq), oskel::QUANT_BITS);
    }
}
BENCHMARK(BM_Stage_PaprAndQuantise)->Unit(benchmark::kMillisecond);

void BM_Stage_Write(benchmark::State& state) {
    Job_Data& d = Data();
    for (auto _ : state) {
        oskel::Write_Waveform_File(d.output.c_str(), d.i_codes.data(), d.q_codes.data(), 1, 2, 3, kRate, kSamples, 100,
                                   100, kSamples - 200, 1, 0, 0, 0, 0);
    }
}
BENCHMARK(BM_Stage_Write)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Text I/Q files of the same frame: write, count and read.
void BM_Text_WriteCountRead(benchmark::State& state) {
    Job_Data& d = Data();
    const std::string path = d.output + ".txt";
    std::vector<double> i(kSamples), q(kSamples);
    for (auto _ : state) {
        oskel::Write_IQ_Text_File(path.c_str(), d.i_values.data(), d.q_values.data(), kSamples);
        int32_t count = 0;
        oskel::Count_IQ_Text_Pairs(path.c_str(), &count);
        oskel::Read_IQ_Text_File(path.c_str(), i.data(), q.data(), static_cast<uint32_t>(count));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_Text_WriteCountRead)->Unit(benchmark::kMillisecond);

}  // namespace
