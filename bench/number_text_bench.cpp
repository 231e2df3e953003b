// Reading a text I/Q file of 1 536 000 pairs ("%15.10le,%15.10le" lines,
// as the export writes them) through the reader (also with an infinity and
// a NaN in the first line), against a plain
// std::from_chars loop and a strtod loop over the same bytes in memory
// (read whole from the same file in each repetition): the parse alone,
// exact in every bit, with nothing of fscanf's semantics to keep.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brevast/iq_sample_files.h"
#include "support/c_numeric_locale.h"

namespace {

constexpr int32_t kPairs = 1536000;

struct Text_File {
    std::string path;
    // spelled: the first pair is (inf, -nan), as the writer spells them.
    explicit Text_File(bool spelled)
        : path("/tmp/oskel-bench-text-" + std::to_string(getpid()) + (spelled ? "-spelled" : "") + ".txt") {
        std::vector<double> i(kPairs), q(kPairs);
        for (int32_t k = 0; k < kPairs; ++k) {
            // Magnitudes over a few decades, both signs, as a multi-carrier
            // frame has them.
            i[k] = 8.0 * std::sin(0.0137 * k) * std::cos(0.00021 * k);
            q[k] = -3.0 * std::cos(0.0291 * k) + 1e-3 * std::sin(0.5 * k);
        }
        if (spelled) {
            i[0] = INFINITY;
            q[0] = -NAN;
        }
        if (oskel::Write_IQ_Text_File(path.c_str(), i.data(), q.data(), kPairs) != 0) std::abort();
    }
    ~Text_File() { std::remove(path.c_str()); }
};

Text_File& File() {
    static Text_File file(false);
    return file;
}

// The file in one fresh block and one fread, as the reader takes it.
std::unique_ptr<char[]> Read_Whole(const std::string& path, size_t* size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    struct stat info {};
    if (fstat(fileno(f), &info) != 0) std::abort();
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(info.st_size) + 1]);
    *size = std::fread(text.get(), 1, static_cast<size_t>(info.st_size), f);
    text[*size] = '\0';
    std::fclose(f);
    return text;
}

void Pairs_Counter(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["ns_per_pair"] = benchmark::Counter(
        static_cast<double>(kPairs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reads the file through the export's reader in every iteration.
void Read_Through_Reader(benchmark::State& state, const std::string& path) {
    std::vector<double> i(kPairs), q(kPairs);
    for (auto _ : state) {
        if (oskel::Read_IQ_Text_File(path.c_str(), i.data(), q.data(), kPairs) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(i.data());
    }
    Pairs_Counter(state);
}

void BM_TextRead_Reader(benchmark::State& state) {
    static Text_File spelled(true);
    Read_Through_Reader(state, (state.range(0) != 0 ? spelled : File()).path);
}
BENCHMARK(BM_TextRead_Reader)->ArgName("inf_nan_first")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same file but for a first pair out of double range ("1e400" and
// "-1e-400"), which only the reader's full scan (formerly fscanf) takes:
// the rest of the file should still read at the plain file's speed.
struct Out_Of_Range_File {
    std::string path = "/tmp/oskel-bench-text-" + std::to_string(getpid()) + "-range.txt";
    Out_Of_Range_File() {
        size_t size = 0;
        const std::unique_ptr<char[]> text = Read_Whole(File().path, &size);
        const char* rest = std::strchr(text.get(), '\n');
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || rest == nullptr) std::abort();
        std::fputs("1e400,-1e-400", f);
        std::fwrite(rest, 1, size - static_cast<size_t>(rest - text.get()), f);
        std::fclose(f);
    }
    ~Out_Of_Range_File() { std::remove(path.c_str()); }
};

void BM_TextRead_Reader_OutOfRangeFirst(benchmark::State& state) {
    static const Out_Of_Range_File file;
    Read_Through_Reader(state, file.path);
}
BENCHMARK(BM_TextRead_Reader_OutOfRangeFirst)->Unit(benchmark::kMillisecond);

// The peer: blanks skipped, then from_chars for each number, a comma
// between.
void BM_TextRead_FromCharsLoop(benchmark::State& state) {
    const Text_File& file = File();
    std::vector<double> i(kPairs), q(kPairs);
    for (auto _ : state) {
        size_t size = 0;
        const std::unique_ptr<char[]> text = Read_Whole(file.path, &size);
        const char* p = text.get();
        const char* end = p + size;
        for (int32_t k = 0; k < kPairs; ++k) {
            while (*p == ' ' || *p == '\n') ++p;
            p = std::from_chars(p, end, i[k]).ptr;
            ++p;  // the comma
            while (*p == ' ') ++p;
            p = std::from_chars(p, end, q[k]).ptr;
        }
        benchmark::DoNotOptimize(i.data());
    }
    Pairs_Counter(state);
}
BENCHMARK(BM_TextRead_FromCharsLoop)->Unit(benchmark::kMillisecond);

void BM_TextRead_StrtodLoop(benchmark::State& state) {
    const Text_File& file = File();
    const oskel::C_Numeric_Locale c_locale;
    std::vector<double> i(kPairs), q(kPairs);
    for (auto _ : state) {
        size_t size = 0;
        const std::unique_ptr<char[]> text = Read_Whole(file.path, &size);
        char* p = text.get();
        for (int32_t k = 0; k < kPairs; ++k) {
            i[k] = std::strtod(p, &p);
            ++p;  // the comma
            q[k] = std::strtod(p, &p);
        }
        benchmark::DoNotOptimize(i.data());
    }
    Pairs_Counter(state);
}
BENCHMARK(BM_TextRead_StrtodLoop)->Unit(benchmark::kMillisecond);

}  // namespace
