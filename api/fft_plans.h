// Plans for fast discrete Fourier transforms of any length: mixed radix
// (2, 3, 4, 5, 7, 11, 13) in a cache-friendly four-step order for lengths
// whose prime factors are at most 13, and the chirp method over a 2-3-5
// length for the rest: the in-memory API's fast transform (include/oskel/fft.hpp). A plan
// holds its twiddle and chirp tables, and a workspace when it is longer
// than a thread keeps; one plan may run on several threads at once (short
// transforms run in the calling thread's own workspace, kept from call to
// call; a second concurrent caller of a long plan takes one of its own).
// Forward e^(-j 2 pi m k / n) unscaled, inverse divided by n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oskel {

class Range_Runner;
struct Fft_Plan;

// The instruction sets the passes run on; every one gives the same bits.
enum class Fft_Kernel : int32_t { Baseline, Avx2, Avx512 };
bool Fft_Kernel_Available(Fft_Kernel kernel);
// The kernel that plans take on this processor.
Fft_Kernel Fft_Fastest_Kernel();

// A plan for n in 1..4194304 on the fastest kernel, or nullptr when memory
// runs out.
Fft_Plan* Fft_Plan_Create(int32_t n);
// The same on the given kernel; nullptr when it is not available.
Fft_Plan* Fft_Plan_Create_On(int32_t n, Fft_Kernel kernel);
Fft_Kernel Fft_Plan_Kernel(const Fft_Plan* plan);
void Fft_Plan_Destroy(Fft_Plan* plan);

int32_t Fft_Plan_Length(const Fft_Plan* plan);
// The bytes the plan holds (tables and workspace).
size_t Fft_Plan_Bytes(const Fft_Plan* plan);

// Transforms in place the n values whose parts are re[k step] and
// im[k step]: step 1 for split arrays, 2 for interleaved ones (im = re + 1).
// Long transforms split their passes over the runner's threads when one is
// given (nullptr: the caller alone); the bits do not depend on the count.
// False when no workspace can be had (the values are then unchanged).
bool Fft_Plan_Execute(Fft_Plan* plan, double* re, double* im, ptrdiff_t step, bool forward, Range_Runner* runner);

// True when a transform of length n splits its passes over a runner's
// threads (below that length a runner is left unused).
bool Fft_Plan_Splits_Passes(int32_t n);

// True when n's prime factors are at most 13 (the mixed-radix lengths).
bool Fft_Is_Smooth_Length(int64_t n);

}  // namespace oskel
