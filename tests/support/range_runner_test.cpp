// Passes over a Range_Runner: without one everything runs on the caller,
// whatever the environment says; with a pool the ranges are the documented
// contiguous shares, the caller taking the first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "support/range_runner.h"
#include "support/worker_pool.h"

namespace oskel {
namespace {

TEST(ParallelFor, WithoutARunnerThePassRunsOnTheCallerWhateverTheEnvironment) {
    // The thread setting that the libraries once read must change nothing.
    setenv("OSKEL_THREADS", "8", 1);
    for (int64_t count : {int64_t{1}, int64_t{1000}, int64_t{1} << 24}) {
        std::vector<std::tuple<int64_t, int64_t, std::thread::id>> calls;
        Parallel_For(static_cast<Range_Runner*>(nullptr), count, 1,
                     [&](int64_t begin, int64_t end) { calls.emplace_back(begin, end, std::this_thread::get_id()); });
        ASSERT_EQ(calls.size(), 1u) << count;
        EXPECT_EQ(std::get<0>(calls[0]), 0);
        EXPECT_EQ(std::get<1>(calls[0]), count);
        EXPECT_EQ(std::get<2>(calls[0]), std::this_thread::get_id());
    }
    int calls = 0;
    Parallel_For(static_cast<Range_Runner*>(nullptr), 0, 1, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0) << "an empty pass calls nothing";
    unsetenv("OSKEL_THREADS");
}

TEST(ParallelFor, APoolsRangesAreTheDocumentedSharesWithTheFirstOnTheCaller) {
    struct Case {
        int32_t threads;
        int64_t count, min_range;
        int64_t ranges;  // expected
    };
    const Case cases[] = {{2, 1000, 1, 2}, {3, 1000, 1, 3},   {8, 1001, 1, 8},
                          {8, 7, 1, 7},    {8, 1000, 400, 2}, {5, 1000, 2000, 1}};
    for (const Case& c : cases) {
        Worker_Pool pool(c.threads);
        struct Range {
            int64_t begin, end;
            bool on_caller;
        };
        std::vector<Range> seen(static_cast<size_t>(c.threads), Range{-1, -1, false});
        std::atomic<int> calls{0};
        const std::thread::id caller = std::this_thread::get_id();
        Parallel_For(&pool, c.count, c.min_range, [&](int64_t begin, int64_t end) {
            // Which share this is, from where it begins.
            for (int64_t t = 0; t < c.ranges; ++t) {
                if (begin == c.count * t / c.ranges)
                    seen[static_cast<size_t>(t)] = {begin, end, std::this_thread::get_id() == caller};
            }
            ++calls;
        });
        ASSERT_EQ(calls.load(), c.ranges) << c.threads << " threads, " << c.count;
        for (int64_t t = 0; t < c.ranges; ++t) {
            const Range& r = seen[static_cast<size_t>(t)];
            EXPECT_EQ(r.begin, c.count * t / c.ranges) << t;
            EXPECT_EQ(r.end, c.count * (t + 1) / c.ranges) << t;
            if (t == 0) {
                EXPECT_TRUE(r.on_caller);
            }
        }
    }
}

}  // namespace
}  // namespace oskel
