// Discrete Fourier transform of complex arrays held as real and imaginary
// parts, in place, and the convolutions built on it. Forward: no scaling;
// inverse: divided by n. Bin k >= n/2 stands for the frequency k - n.
//
// Fft_Transform sends a power of two to Fft_Transform_Radix2 and any other
// length to Fft_Transform_Chirp. The radix-2 transform keeps its sine and
// bit-reversal tables between calls in one table cache per library, for
// one size at a time: module state, unguarded, so callers serialise every
// routine here that reaches it (all but the table builders and
// Zero_Real_Array). Nothing here takes a lock or starts a thread; the fast
// transform of any length, safe for concurrent use, is the in-memory API's
// (include/oskel/fft.hpp).
#pragma once

#include <cstdint>

namespace oskel {

inline constexpr int32_t FFT_FORWARD = 1;
inline constexpr int32_t FFT_INVERSE = 0;

// Any n from 4 to 2097152 (4194304 too is refused). A power of two gives
// exactly Fft_Transform_Radix2's result and leaves the cache at n; any
// other n gives exactly Fft_Transform_Chirp's and leaves it at the chirp's
// convolution size. 1: n out of range; then the called routine's status:
// 2 for the direction, -1 for memory.
int32_t Fft_Transform(int32_t n, double* re, double* im, int32_t direction);

// 1: n outside 4..4194304 or not a power of two; 2: direction not 0 or 1;
// -1: the tables cannot be allocated (arrays unchanged, cache empty).
int32_t Fft_Transform_Radix2(int32_t n, double* re, double* im, int32_t direction);

// Any n from 4 to 2097152, powers of two included. 1: n out of range;
// 2: direction; -1: no memory (arrays unchanged). Leaves the cache at the
// convolution size m, the smallest power of two >= 2 n.
int32_t Fft_Transform_Chirp(int32_t n, double* re, double* im, int32_t direction);

// a <- a (*) b, the cyclic convolution of length n; b is left holding its
// forward transform. 1: n < 1; 2: n not a power of two or above 4194304
// (sizes 1 and 2 are computed directly); -1: no memory for the tables
// (a and b may then be changed).
int32_t Fft_Cyclic_Convolve(int32_t n, double* a_re, double* a_im, double* b_re, double* b_im);

// y (n + m - 1 reals) = x (n) * h (m), zero-padded to a power of two p >= n + m.
// 1: n < 1; 2: m < 1; 3: p would exceed 4194304; -1: no memory.
int32_t Fft_Linear_Convolve(int32_t n, const double* x, int32_t m, const double* h, double* y);

// y[i] = sum_k h[k] x[(i + m div 2 - k) mod n], i < n: cyclic filtering of
// one period with the middle tap at zero delay. 1: n < 1; 2: m < 1;
// 3: m div 2 > n or n + m > 4194304; -1: no memory.
int32_t Fft_Periodic_Convolve(int32_t n, const double* x, int32_t m, const double* h, double* y);

// Frees the cached tables (harmless on an empty cache); always 0.
int32_t Fft_Release_Tables();

// Prints "sinmap = 0x%p\t revmap = 0x%p\n" with the two table addresses.
void Fft_Print_Tables();

// a[0 .. n-1] = 0.0. 1: n outside 1..4194304.
int32_t Zero_Real_Array(int32_t n, double* a);

// Table builders for a power of two n >= 4: sin(2 pi k / n) for
// k < n + n/4, and the bit reversal of each index.
void Fft_Build_Sine_Table(int32_t n, double* table);
void Fft_Build_Bit_Reversal(int32_t n, int32_t* table);

// The cache as it stands, for tests: its size (0 when empty) and tables.
int32_t Fft_Table_Size();
const double* Fft_Sine_Table();
const int32_t* Fft_Reversal_Table();

}  // namespace oskel
