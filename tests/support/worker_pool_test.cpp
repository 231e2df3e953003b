#include "support/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>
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

// Interrupts go to the caller's thread, never to a worker: the caller
// holds them while a temporary file is created and not yet named, and a
// worker taking one there would leave the file behind.
TEST(WorkerPool, WorkersHoldInterruptsAndTheCallerKeepsItsMask) {
    auto holds = [](int signal) {
        sigset_t set;
        sigemptyset(&set);
        return pthread_sigmask(SIG_BLOCK, nullptr, &set) == 0 && sigismember(&set, signal) == 1;
    };
    ASSERT_FALSE(holds(SIGINT));
    Worker_Pool pool(4);
    ASSERT_EQ(pool.Threads(), 4);
    EXPECT_FALSE(holds(SIGINT));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> worker_ranges{0}, unheld{0};
    Parallel_For(&pool, 4, 1, [&](int64_t, int64_t) {
        if (std::this_thread::get_id() == caller) return;
        ++worker_ranges;
        if (!holds(SIGINT) || !holds(SIGTERM)) ++unheld;
    });
    EXPECT_GT(worker_ranges.load(), 0);
    EXPECT_EQ(unheld.load(), 0);
}

}  // namespace
}  // namespace oskel
