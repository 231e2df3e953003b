/*
 * Picks a thread count from the environment or the processors available, cuts [0, count) into that
 * many near-equal ranges and runs them on threads created for the one call. The caller runs its
 * own range first, then joins the workers in order and takes over the range of a thread that did
 * not start.
 */
#include "support/parallel_for.h"

#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace oskel {

namespace {

constexpr int32_t kDefaultMaxThreads = 8;
constexpr int32_t kMaxThreads = 64;

int32_t Available_Processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int32_t>(count > kMaxThreads ? kMaxThreads : count) : 1;
}

// A whole number from 1 to kMaxThreads in decimal digits only (no sign,
// no spaces), or 0.
int32_t Parse_Thread_Count(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps value at 64 or less before the next multiplication, so it
        // never exceeds 649 and a long digit string cannot overflow.
        if (value > kMaxThreads) return 0;
    }
    return value;
}

}  // namespace

int32_t Thread_Count() {
    const int32_t asked = Parse_Thread_Count(std::getenv("OSKEL_THREADS"));
    if (asked > 0) return asked;
    const int32_t available = Available_Processors();
    return available < kDefaultMaxThreads ? available : kDefaultMaxThreads;
}

void Parallel_For_Ranges(int64_t count, int64_t min_range, void (*body)(void*, int64_t, int64_t), void* context) {
    if (count <= 0) return;
    if (min_range < 1) min_range = 1;
    int64_t threads = Thread_Count();
    // Rounding down keeps each range at min_range elements or more: 1000 elements with min_range
    // 300 get 3 threads; 200 get 0 and run on the caller.
    if (threads > count / min_range) threads = count / min_range;
    if (threads <= 1) {
        body(context, 0, count);
        return;
    }
    // Range t is [count t / threads, count (t + 1) / threads).
    auto bound = [count, threads](int64_t t) { return count / threads * t + count % threads * t / threads; };
    std::thread workers[kMaxThreads];
    bool started[kMaxThreads] = {};
    // For count 10 and 3 threads the bounds are 0, 3, 6, 10. Scaling quotient and remainder
    // separately avoids the product count * t, which could overflow.
    for (int64_t t = 1; t < threads; ++t) {
        try {
            workers[t] = std::thread(body, context, bound(t), bound(t + 1));
            started[t] = true;
        } catch (...) {
            started[t] = false;
        }
    }
    body(context, 0, bound(1));
    for (int64_t t = 1; t < threads; ++t) {
        if (started[t]) {
            workers[t].join();
        } else {
            body(context, bound(t), bound(t + 1));
        }
    }
}

}  // namespace oskel
