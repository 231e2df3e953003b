// Which bins of a whole-waveform transform lie in a set of channels: the
// rule the iterative reducer's mask and the in-channel figures share.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "oskel/error.hpp"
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

// Every channel has a finite centre, a width above 0 Hz and lies within
// -fs/2 ... +fs/2; a Bad_Setting error naming the first that does not
// (field "channels"; value and limit: the width and 0, or the edge beyond
// fs/2 and fs/2).
inline Error Check_Channels(const std::vector<Channel>& channels, double fs) {
    for (size_t c = 0; c < channels.size(); ++c) {
        const Channel& ch = channels[c];
        const std::string name = "channel " + std::to_string(c + 1);
        if (!(std::isfinite(ch.centre) && std::isfinite(ch.width) && ch.width > 0.0)) {
            return Setting_Error("channels", name + " needs a finite centre and a width above 0 Hz", ch.width, 0.0);
        }
        if (ch.centre - ch.width / 2 < -fs / 2 || ch.centre + ch.width / 2 > fs / 2) {
            const bool below = ch.centre - ch.width / 2 < -fs / 2;
            return Setting_Error("channels",
                                 name + " reaches beyond the band of -fs/2 ... +fs/2 that the sampling frequency holds",
                                 below ? ch.centre - ch.width / 2 : ch.centre + ch.width / 2, below ? -fs / 2 : fs / 2);
        }
    }
    return {};
}

}  // namespace oskel::api::detail
