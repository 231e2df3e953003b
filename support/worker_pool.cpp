/*
 * Keeps a set of threads waiting between passes. Run_Ranges publishes a pass under lock_ and
 * raises generation_; the workers wake, copy the pass, run the range matching their index and
 * count pending_ down, while the caller runs range 0 and then waits for zero. The pass fields are
 * shared by all threads, so one pass must end before the next is published.
 */
#include "support/worker_pool.h"

#include "support/interrupts_held.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace oskel {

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
    if (count == 0) return 1;
    return count > static_cast<unsigned>(Worker_Pool::MAX_THREADS) ? Worker_Pool::MAX_THREADS
                                                                     : static_cast<int32_t>(count);
}

Worker_Pool::Worker_Pool(int32_t threads) {
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    if (threads <= 1) return;
    // Workers start with SIGINT and SIGTERM held, as every thread but the
    // caller's does, so that an interrupt is taken where a held window
    // (a temporary file created and not yet named) can keep it off.
    const Interrupts_Held held;
    try {
        workers_.reserve(static_cast<size_t>(threads - 1));
        for (int32_t t = 1; t < threads; ++t) {
            // Taken from the workers already started, so indexes run from 1 without gaps and match
            // the ranges that Threads() allows.
            const int32_t index = static_cast<int32_t>(workers_.size()) + 1;
            workers_.emplace_back([this, index] { Work(index); });
        }
    } catch (...) {
        // Fewer workers than asked: their shares run on the others.
    }
}

Worker_Pool::~Worker_Pool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under lock_, so a worker cannot test the flag, miss the notification and then sleep
        // for good.
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void Worker_Pool::Work(int32_t index) {
    // Starts at 0 like generation_, so a worker that first gets here after a pass was published
    // still sees a difference and joins in.
    uint64_t seen = 0;
    for (;;) {
        void (*body)(void*, int64_t, int64_t) = nullptr;
        void* context = nullptr;
        int64_t count = 0, ranges = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            body = body_;
            context = context_;
            count = count_;
            ranges = ranges_;
        }
        // Worker index takes range index when the pass has that many.
        if (index < ranges) {
            const int64_t begin = count / ranges * index + count % ranges * index / ranges;
            const int64_t end = count / ranges * (index + 1) + count % ranges * (index + 1) / ranges;
            body(context, begin, end);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // A worker without a range counts down too, since pending_ starts at the number of
            // workers. None can then still be due to read the fields when the next pass replaces
            // them.
            if (--pending_ == 0) done_.notify_one();
        }
    }
}

void Worker_Pool::Run_Ranges(int64_t count, int64_t min_range, void (*body)(void*, int64_t, int64_t),
                             void* context) {
    if (count <= 0) return;
    if (min_range < 1) min_range = 1;
    int64_t ranges = Threads();
    if (ranges > count / min_range) ranges = count / min_range;
    if (ranges <= 1) {
        body(context, 0, count);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        body_ = body;
        context_ = context;
        count_ = count;
        ranges_ = ranges;
        pending_ = static_cast<int32_t>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    // The end of range 0 by the same formula as in Work. For count 10 and 4 ranges the bounds are
    // 0, 2, 5, 7, 10.
    body(context, 0, count / ranges + count % ranges / ranges);
    std::unique_lock<std::mutex> hold(lock_);
    // Returning earlier would let context, which may point to the caller's locals, go away while
    // workers still use it.
    done_.wait(hold, [&] { return pending_ == 0; });
}

}  // namespace oskel
