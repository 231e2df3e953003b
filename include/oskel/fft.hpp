// Fast discrete Fourier transforms of complex samples in memory, of any
// length from 1 to FFT_MAX_LENGTH: a plan for one length that the caller
// creates and owns, run forward or inverse in place on interleaved
// std::complex<double> arrays or on split arrays of real and imaginary
// parts. C++ interface for the oskel tool and the Python module.
//
// Forward: X[k] = sum_m x[m] e^(-j 2 pi m k / n), unscaled. Inverse:
// x[m] = (1/n) sum_k X[k] e^(+j 2 pi m k / n), the whole division by n in
// the inverse. Bin k >= n/2 stands for the frequency k - n. Lengths whose
// prime factors are at most 13 are computed by mixed radix, the others by
// the chirp method over a 2-3-5 length; the relative RMS error against the
// exact transform is about 1e-16 to 1e-15 at any length. Both layouts give
// the same bits, and so do the vector kernels that the processor chooses
// among at run time (AVX-512, AVX2, the base instruction set): they differ
// in width, never in the order of the arithmetic.
//
// Threads: a plan does not change once made, so any number of threads may
// run one plan at once. A short transform (a workspace of at most 1 MiB,
// about 16 n bytes for lengths whose prime factors are at most 13) runs in
// a workspace of the calling thread, kept until the thread ends, and
// shares nothing with other threads; a longer one borrows its plan's, and
// a call that finds that in use takes one of its own for its duration.
// Nothing here starts a thread unless asked: a long transform (n >= 262144,
// or a chirp length whose inner transform is that long) splits its passes
// over the threads of a Range_Runner that the caller owns
// (support/worker_pool.h; a runner serves one call at a time), and Fft's
// thread count starts a pool for that one call. The results are
// bit-identical for any thread count. The plan cache is guarded and may be
// used from any thread.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "oskel/error.hpp"

namespace oskel {
class Range_Runner;
struct Fft_Plan;
}  // namespace oskel

namespace oskel::api {

inline constexpr int64_t FFT_MAX_LENGTH = 4194304;
// The most bytes the plan cache keeps; a plan larger than this is never kept.
inline constexpr size_t FFT_CACHE_BUDGET = size_t{128} << 20;
// The most threads Fft starts for one call.
inline constexpr int32_t FFT_MAX_THREADS = 64;

enum class Fft_Direction { Forward, Inverse };

class Fft_Plan {
public:
    // An empty plan: length 0, every Execute fails with Bad_Setting.
    Fft_Plan() = default;
    Fft_Plan(Fft_Plan&& other) noexcept;
    Fft_Plan& operator=(Fft_Plan&& other) noexcept;
    Fft_Plan(const Fft_Plan&) = delete;
    Fft_Plan& operator=(const Fft_Plan&) = delete;
    ~Fft_Plan();

    // Makes *plan a plan for n samples (whatever it held is released).
    // Bad_Setting: n outside 1 ... FFT_MAX_LENGTH. Memory: no room for its
    // tables and workspace (a mixed-radix plan holds 16 n to 40 n bytes, a
    // chirp plan about 120 n to 150 n). *plan is untouched on failure.
    static Error Create(int64_t n, Fft_Plan* plan);

    int64_t length() const;  // 0 for an empty plan
    size_t bytes() const;    // what the plan holds

    // x (length() values) in place. Bad_Setting: the array's length is not
    // the plan's, or the plan is empty. Memory: the workspace is in use by
    // another call and no second one can be had. The array is unchanged
    // on failure.
    Error Execute(std::span<std::complex<double>> x, Fft_Direction direction, Range_Runner* runner = nullptr) const;
    // The same on split parts: re[k] + j im[k], each length() values, not
    // overlapping. Same statuses.
    Error Execute(std::span<double> re, std::span<double> im, Fft_Direction direction,
                  Range_Runner* runner = nullptr) const;

private:
    oskel::Fft_Plan* plan_ = nullptr;
};

// The plan for n from the process-wide cache: a kept plan when there is
// one, else a new one, which is kept if it fits FFT_CACHE_BUDGET (the
// least recently used others make room). A plan over the budget is made
// for this caller alone and goes with its last reference. A plan held here
// stays valid when the cache releases it. Same statuses as Create.
Error Cached_Fft_Plan(int64_t n, std::shared_ptr<const Fft_Plan>* plan);

// One transform of x in place through the cache, on up to threads threads
// (1 ... FFT_MAX_THREADS; a pool is started only for a length that splits
// its passes). Same statuses as Create and Execute; Bad_Setting for a
// thread count out of range.
Error Fft(std::span<std::complex<double>> x, Fft_Direction direction, int32_t threads = 1);

struct Fft_Cache_Usage {
    int32_t plans = 0;
    size_t bytes = 0;
};
Fft_Cache_Usage Fft_Cache_State();
// Drops every plan the cache keeps; plans that callers still hold go when
// they let them go.
void Release_Fft_Plans();

}  // namespace oskel::api
