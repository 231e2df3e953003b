/*
 * Checks how many threads Thread_Count takes from OSKEL_THREADS and how Parallel_For cuts a count
 * into ranges. Each case sets the variable through a scoped guard that puts the earlier state
 * back, so no case leaks its setting into the next.
 */
#include "support/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oskel {
namespace {

// Sets OSKEL_THREADS for one scope (nullptr: unset) and restores it.
class Thread_Setting {
public:
    // The old value is copied before the variable changes, because getenv's pointer need not stay
    // valid after setenv or unsetenv. had_ keeps "unset" apart from "set to an empty text".
    explicit Thread_Setting(const char* value) {
        const char* old = std::getenv("OSKEL_THREADS");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv("OSKEL_THREADS", value, 1);
        } else {
            unsetenv("OSKEL_THREADS");
        }
    }
    ~Thread_Setting() {
        if (had_) {
            setenv("OSKEL_THREADS", old_.c_str(), 1);
        } else {
            unsetenv("OSKEL_THREADS");
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(ThreadCount, ReadFromTheEnvironmentOnEveryCall) {
    int32_t fallback = 0;
    {
        Thread_Setting unset(nullptr);
        fallback = Thread_Count();
    }
    EXPECT_GE(fallback, 1);
    EXPECT_LE(fallback, 8);
    struct Case {
        const char* value;
        int32_t expected;  // 0: the default
    };
    // 64 is the largest value taken. 65 is not clamped and "4x" is not cut to 4: both give the
    // default.
    const Case cases[] = {{"1", 1}, {"3", 3},  {"8", 8},  {"64", 64}, {"65", 0},         {"0", 0},
                          {"", 0},  {"-2", 0}, {"4x", 0}, {" 4", 0},  {"99999999999", 0}};
    for (const Case& c : cases) {
        Thread_Setting setting(c.value);
        EXPECT_EQ(Thread_Count(), c.expected == 0 ? fallback : c.expected) << '"' << c.value << '"';
    }
}

TEST(ParallelFor, RangesCoverEveryElementOnceInOrder) {
    struct Case {
        const char* threads;
        int64_t count, min_range;
        size_t expected_ranges;
    };
    // The expected number is the smaller of the threads and count / min_range rounded down, but at
    // least 1 unless the count is 0: 1000 / 400 gives 2, 1000 / 2000 gives 1.
    const Case cases[] = {{"1", 1000, 1, 1},   {"2", 1000, 1, 2},   {"3", 1000, 1, 3}, {"8", 1000, 1, 8},
                          {"8", 1000, 400, 2}, {"8", 7, 1, 7},      {"3", 2, 1, 2},    {"8", 0, 1, 0},
                          {"5", 1001, 10, 5},  {"8", 1000, 2000, 1}};
    for (const Case& c : cases) {
        Thread_Setting setting(c.threads);
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        Parallel_For(c.count, c.min_range, [&](int64_t begin, int64_t end) {
            // Ranges may run on several threads at once and finish in any order, hence the lock
            // here and the sort below.
            std::lock_guard<std::mutex> hold(lock);
            ranges.emplace_back(begin, end);
        });
        std::sort(ranges.begin(), ranges.end());
        EXPECT_EQ(ranges.size(), c.expected_ranges) << c.threads << " threads, " << c.count;
        // Each range must begin where the one before ended, so a gap or an overlap fails; with
        // count 0 the loop is skipped and next stays 0.
        int64_t next = 0;
        for (const auto& [begin, end] : ranges) {
            EXPECT_EQ(begin, next);
            EXPECT_LT(begin, end);
            next = end;
        }
        EXPECT_EQ(next, c.count);
    }
}

}  // namespace
}  // namespace oskel
