// The transform bins inside a set of channels, found by bisection over
// each half of the bins, against every bin tested by the rule: a bin's
// frequency (the alias of k fs / n nearest 0 Hz, -fs/2 for an even n's
// middle bin) within a channel's edges widened by 1e-9 of a bin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "api/channel_bins.h"

namespace {

namespace api = oskel::api;
namespace detail = oskel::api::detail;

bool Inside(size_t k, size_t n, double fs, const api::Channel& ch) {
    // The alias of k nearest 0 (k / n = 1/2 rounds away: -n/2).
    const double index =
        static_cast<double>(k) - static_cast<double>(n) * std::round(static_cast<double>(k) / static_cast<double>(n));
    const double f = index * fs / static_cast<double>(n);
    const double slack = 1e-9 * fs / static_cast<double>(n);
    return f >= ch.centre - ch.width / 2 - slack && f <= ch.centre + ch.width / 2 + slack;
}

// Runs [first, last) of the bins for which inside(k) holds, ascending.
template <class Inside_Test>
std::vector<std::pair<size_t, size_t>> Scanned_Runs(size_t n, const Inside_Test& inside) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < n; ++k) {
        if (!inside(k)) continue;
        if (!runs.empty() && runs.back().second == k) {
            ++runs.back().second;
        } else {
            runs.emplace_back(k, k + 1);
        }
    }
    return runs;
}

TEST(ChannelBins, BisectedRunsAreTheBinsTheRuleKeeps) {
    struct Case {
        size_t n;
        double fs;
        std::vector<api::Channel> channels;
    };
    const double fs = 153.6e6;
    const Case cases[] = {
        {1, fs, {{0.0, 1e6}}},
        {2, 1.0, {{0.25, 0.5}}},
        {7, 7.0, {{0.0, 2.0}}},                  // edges on bins 1 and -1 exactly
        {7, 7.0, {{3.0, 0.5}}},                  // an odd n's top bin: +3, not -4
        {7, 7.0, {{-3.0, 0.5}}},                 // and its lowest: bin 4
        {1001, 1001.0, {{499.5, 2.0}}},          // up to +fs/2: bins 499 and 500, both positive
        {16, 16.0, {{8.0, 2.0}}},                // across +fs/2: bin 7 and bin -8
        {1000, fs, {{1e6, 20e6}}},               // spans 0 Hz
        {1001, fs, {{-30e6, 10e6}, {30e6, 10e6}}},
        {4096, fs, {{10e6, 20e6}, {15e6, 20e6}}},  // overlapping
        {4096, fs, {{-10e6, 20e6}, {10e6, 20e6}}},  // touching at 0 Hz
        {4096, fs, {{100e6, 1e6}}},              // outside the band
        {4096, fs, {{0.0, fs}}},                 // the whole band
        {1536000, fs, {{1e6, 20e6}, {-50e6, 5e6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " bins at " << c.fs << " Hz, " << c.channels.size() << " channels");
        for (const api::Channel& ch : c.channels) {
            EXPECT_EQ(detail::Channel_Runs(c.n, c.fs, ch),
                      Scanned_Runs(c.n, [&](size_t k) { return Inside(k, c.n, c.fs, ch); }));
        }
        const auto in_any = [&](size_t k) {
            for (const api::Channel& ch : c.channels) {
                if (Inside(k, c.n, c.fs, ch)) return true;
            }
            return false;
        };
        const std::vector<std::pair<size_t, size_t>> kept = Scanned_Runs(c.n, in_any);
        EXPECT_EQ(detail::Kept_Runs(c.n, c.fs, c.channels), kept);
        const std::vector<unsigned char> bins = detail::Channel_Bins(c.n, c.fs, c.channels);
        ASSERT_EQ(bins.size(), c.n);
        for (size_t k = 0; k < c.n; ++k) ASSERT_EQ(bins[k], in_any(k) ? 1 : 0) << k;
    }
}

}  // namespace
