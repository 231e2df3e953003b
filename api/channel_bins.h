// Which bins of a whole-waveform transform lie in a set of channels: the
// rule the iterative reducer's mask and the in-channel figures share.
#pragma once

#include <cstddef>
#include <vector>

#include "oskel/quality.hpp"

namespace oskel::api::detail {

// The frequency in Hz of bin k of an n-point transform at fs: bin k >= n/2
// stands for k - n.
inline double Bin_Frequency(size_t k, size_t n, double fs) {
    const double index = k < n / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n);
    return index * fs / static_cast<double>(n);
}

// 1 for each bin inside a channel, edges included (a relative tolerance
// keeps a bin that lies on an edge in exact arithmetic).
inline std::vector<unsigned char> Channel_Bins(size_t n, double fs, const std::vector<Channel>& channels) {
    std::vector<unsigned char> keep(n, 0);
    const double slack = 1e-9 * fs / static_cast<double>(n);
    for (size_t k = 0; k < n; ++k) {
        const double f = Bin_Frequency(k, n, fs);
        for (const Channel& ch : channels) {
            if (f >= ch.centre - ch.width / 2 - slack && f <= ch.centre + ch.width / 2 + slack) keep[k] = 1;
        }
    }
    return keep;
}

}  // namespace oskel::api::detail
