#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace oskel {
namespace {

// Each element is visited exactly once, in ranges that tile [0, count) in
// order, whatever the thread count; short passes stay on fewer threads.
TEST(WorkerPool, RangesTileThePassOnceForAnyThreadCount) {
    struct Case {
        int32_t threads;
        int64_t count;
        int64_t min_range;
        int64_t most_ranges;
    };
    const Case cases[] = {{1, 1000, 1, 1}, {4, 1000, 1, 4}, {4, 1000, 400, 2}, {8, 7, 1, 7},
                          {3, 1, 1, 1},    {8, 0, 1, 0},    {64, 100000, 1000, 64}};
    for (const Case& c : cases) {
        Worker_Pool pool(c.threads);
        EXPECT_EQ(pool.Threads(), c.threads);
        for (int round = 0; round < 3; ++round) {
            std::vector<std::atomic<int>> visits(static_cast<size_t>(c.count));
            std::atomic<int64_t> ranges{0};
            Parallel_For(&pool, c.count, c.min_range, [&](int64_t begin, int64_t end) {
                ++ranges;
                for (int64_t k = begin; k < end; ++k) ++visits[static_cast<size_t>(k)];
            });
            for (int64_t k = 0; k < c.count; ++k) ASSERT_EQ(visits[static_cast<size_t>(k)].load(), 1) << k;
            EXPECT_LE(ranges.load(), c.most_ranges) << c.threads << " threads, " << c.count;
        }
    }
}

TEST(WorkerPool, NullRunnerRunsThePassOnTheCaller) {
    int64_t seen_begin = -1, seen_end = -1, calls = 0;
    Parallel_For(static_cast<Range_Runner*>(nullptr), 12345, 1, [&](int64_t begin, int64_t end) {
        seen_begin = begin;
        seen_end = end;
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_begin, 0);
    EXPECT_EQ(seen_end, 12345);
}

TEST(WorkerPool, ThreadCountIsClampedAndProcessorsAreCounted) {
    EXPECT_EQ(Worker_Pool(0).Threads(), 1);
    EXPECT_EQ(Worker_Pool(-5).Threads(), 1);
    EXPECT_LE(Worker_Pool(1000).Threads(), Worker_Pool::MAX_THREADS);
    EXPECT_GE(Available_Processors(), 1);
}

}  // namespace
}  // namespace oskel
