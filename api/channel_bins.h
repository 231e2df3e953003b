// Which bins of a whole-waveform transform lie in a set of channels: the
// rule the iterative reducer's mask and the in-channel figures share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "oskel/error.hpp"
#include "oskel/quality.hpp"

namespace oskel::api::detail {

// The first bin of an n-point transform that stands for a negative
// frequency: bins below it are 0 ... (n - 1) / 2 steps of fs / n, bins from
// it on are k - n steps (so an even n's bin n/2 is -fs/2, and an odd n's
// bin (n - 1) / 2 the positive frequency just below fs/2).
inline size_t First_Negative_Bin(size_t n) { return n - n / 2; }

// The frequency in Hz of bin k of an n-point transform at fs.
inline double Bin_Frequency(size_t k, size_t n, double fs) {
    const double index =
        k < First_Negative_Bin(n) ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(n);
    return index * fs / static_cast<double>(n);
}

// Whether bin k of an n-point transform at fs lies inside a channel, edges
// included (a relative tolerance keeps a bin that lies on an edge in exact
// arithmetic).
inline bool In_Channel(size_t k, size_t n, double fs, const Channel& ch) {
    const double slack = 1e-9 * fs / static_cast<double>(n);
    const double f = Bin_Frequency(k, n, fs);
    return f >= ch.centre - ch.width / 2 - slack && f <= ch.centre + ch.width / 2 + slack;
}

// The bins of one channel (the rule of In_Channel) as runs [first, last)
// of bin indices, ascending: two runs when the channel spans 0 Hz. Over
// either half of the bins the frequency ascends with the index (for a
// positive rate), so each half holds one run, found by bisection with the
// same test; otherwise every bin is tested.
inline std::vector<std::pair<size_t, size_t>> Channel_Runs(size_t n, double fs, const Channel& channel) {
    std::vector<std::pair<size_t, size_t>> runs;
    const auto add = [&](size_t first, size_t last) {
        if (first >= last) return;
        if (!runs.empty() && runs.back().second == first) {
            runs.back().second = last;
        } else {
            runs.emplace_back(first, last);
        }
    };
    if (!(fs > 0.0 && std::isfinite(fs))) {
        for (size_t k = 0; k < n; ++k) {
            if (In_Channel(k, n, fs, channel)) add(k, k + 1);
        }
        return runs;
    }
    const double slack = 1e-9 * fs / static_cast<double>(n);
    const double lower = channel.centre - channel.width / 2 - slack;
    const double upper = channel.centre + channel.width / 2 + slack;
    // The first k of [begin, end) for which below(k) is false.
    const auto first_not = [&](size_t begin, size_t end, auto below) {
        while (begin < end) {
            const size_t mid = begin + (end - begin) / 2;
            if (below(mid)) {
                begin = mid + 1;
            } else {
                end = mid;
            }
        }
        return begin;
    };
    const size_t half = First_Negative_Bin(n);
    for (const auto& [begin, end] : {std::pair<size_t, size_t>{0, half}, std::pair<size_t, size_t>{half, n}}) {
        const size_t first = first_not(begin, end, [&](size_t k) { return !(Bin_Frequency(k, n, fs) >= lower); });
        const size_t last = first_not(begin, end, [&](size_t k) { return Bin_Frequency(k, n, fs) <= upper; });
        add(first, last);
    }
    return runs;
}

// The bins inside any of the channels as ascending runs [first, last)
// without overlap, adjacent runs joined.
inline std::vector<std::pair<size_t, size_t>> Kept_Runs(size_t n, double fs, const std::vector<Channel>& channels) {
    std::vector<std::pair<size_t, size_t>> all;
    for (const Channel& ch : channels) {
        for (const auto& run : Channel_Runs(n, fs, ch)) all.push_back(run);
    }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<size_t, size_t>> runs;
    for (const auto& [first, last] : all) {
        if (!runs.empty() && first <= runs.back().second) {
            runs.back().second = std::max(runs.back().second, last);
        } else {
            runs.emplace_back(first, last);
        }
    }
    return runs;
}

// 1 for each bin inside a channel (the rule of In_Channel).
inline std::vector<unsigned char> Channel_Bins(size_t n, double fs, const std::vector<Channel>& channels) {
    std::vector<unsigned char> keep(n, 0);
    for (const auto& [first, last] : Kept_Runs(n, fs, channels)) {
        std::fill(keep.begin() + static_cast<std::ptrdiff_t>(first), keep.begin() + static_cast<std::ptrdiff_t>(last),
                  static_cast<unsigned char>(1));
    }
    return keep;
}

// The RMS EVM in % of y against x over a set of transform bins, after the
// complex gain g = x^H y / x^H x over those bins: 100 |y - g x| / |g x|.
// visit(f) calls f(p) for each position p of the set. Empty when x, or
// g x, has no power there.
template <class Visit>
std::optional<double> Fitted_Evm_Percent(std::span<const double> xr, std::span<const double> xi,
                                         std::span<const double> yr, std::span<const double> yi, Visit visit) {
    double xx = 0, gr_num = 0, gi_num = 0;
    visit([&](size_t k) {
        xx += xr[k] * xr[k] + xi[k] * xi[k];
        gr_num += xr[k] * yr[k] + xi[k] * yi[k];
        gi_num += xr[k] * yi[k] - xi[k] * yr[k];
    });
    if (!(xx > 0.0 && std::isfinite(xx))) return std::nullopt;
    const double gr = gr_num / xx, gi = gi_num / xx;
    const double reference = (gr * gr + gi * gi) * xx;
    if (!(reference > 0.0 && std::isfinite(reference))) return std::nullopt;
    double error = 0;
    visit([&](size_t k) {
        const double er = yr[k] - (gr * xr[k] - gi * xi[k]);
        const double ei = yi[k] - (gr * xi[k] + gi * xr[k]);
        error += er * er + ei * ei;
    });
    return 100.0 * std::sqrt(error / reference);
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
