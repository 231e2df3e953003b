// OFDM building blocks: sub-carriers onto the bins of an oversampled
// spectrum of N x R bins (index k >= 0 is bin k, k < 0 is bin N R + k),
// cyclic prefix and sin^2 edge windowing of one real array. Statuses: 0,
// or the number of the first failed check; a rejected call writes nothing.
#pragma once

#include <cstdint>

namespace oskel {

// Writes only the addressed bins. 1: N outside 32 .. 1024; 2: count outside
// 1 .. N; 3: R outside 4 .. 128; 4: an index outside -N R .. N R - 1.
int32_t Place_On_Bins(int32_t count, const double* values_re, const double* values_im, const int32_t* indices,
                      int32_t subcarriers, int32_t oversampling, double* spectrum_re, double* spectrum_im);
int32_t Place_Integers_On_Bins(int32_t count, const int32_t* values, const int32_t* indices, int32_t subcarriers,
                               int32_t oversampling, double* spectrum);

// out (N + G values) = the last G samples of the block, then the block; out
// may be in when it has room for N + G. 1: N < 128; 2: G outside 32 .. N.
int32_t Add_Cyclic_Prefix(int32_t block_length, int32_t prefix_length, const double* in, double* out);

// Tapers the outer floor(L / 2) samples at each end with
// sin^2((pi / 2)(d / L + 1/2)), d the distance from the end; out may be in.
// 1: N < 128; 2: L outside 1 .. N - 1.
int32_t Window_Block_Edges(int32_t block_length, int32_t ramp_length, const double* in, double* out);

}  // namespace oskel
