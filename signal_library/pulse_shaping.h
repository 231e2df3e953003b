// Pulse-shaping filter designs and windows. Tap arrays hold L reals and are
// owned by the caller; time is measured from the array's centre (L-1)/2.
// Statuses: 0, or the number of the first failed check; a rejected call
// writes nothing.
#pragma once

#include <cstdint>

namespace oskel {

inline constexpr int32_t WINDOW_HAMMING = 0;
inline constexpr int32_t WINDOW_HANN = 1;
inline constexpr int32_t WINDOW_BLACKMAN = 2;

// Raised cosine with S samples per symbol and roll-off alpha, peak 1, not
// normalised. 1: L outside 4..2561; 2: S = 0 (no finite taps exist);
// 3: alpha outside 0.01..0.99 or NaN. A negative S gives the taps of |S|.
int32_t Design_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps);

// Root raised cosine. 1: L outside 4..2561; 2: S outside 4..128;
// 3: alpha outside 0.01..0.99 or NaN.
int32_t Design_Root_Raised_Cosine(int32_t taps_count, int32_t samples_per_symbol, double rolloff, double* taps);

// Gaussian pulse for a bandwidth-time product BT. 1: L outside 4..5121;
// 2: S outside 4..256; 3: BT outside 0.1..10 or NaN.
int32_t Design_Gaussian(int32_t taps_count, int32_t samples_per_symbol, double bt, double* taps);

// Scales taps to unit sum; out may be in. 1: L outside 4..5121;
// 2: the sum is zero or not finite (nothing can be scaled to unit sum).
int32_t Normalise_Taps(int32_t taps_count, const double* in, double* out);

// Multiplies by a symmetric Hamming, Hann or Blackman window; out may be
// in. 1: L outside 4..2561; 2: type not 0, 1 or 2.
int32_t Apply_Window(int32_t taps_count, int32_t window_type, const double* in, double* out);

}  // namespace oskel
