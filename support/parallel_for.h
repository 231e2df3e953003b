// Splits a pass over [0, count) into contiguous ranges run on worker
// threads. The calling thread takes the first range; every worker is
// joined before the call returns, so no thread outlives it. Each range is
// computed exactly as one thread would compute it, so results that are
// made per element do not depend on the thread count.
#pragma once

#include <cstdint>

namespace oskel {

// The threads a pass may use: OSKEL_THREADS when it holds a whole number
// from 1 to 64, otherwise the processors this process may run on, at most
// 8. Read afresh on every call; 1 means that passes run on the caller only.
int32_t Thread_Count();

// body(context, begin, end) over ranges of at least min_range elements
// (fewer threads for short passes). When a thread cannot be started its
// range runs on the caller.
void Parallel_For_Ranges(int64_t count, int64_t min_range, void (*body)(void*, int64_t, int64_t), void* context);

template <class Body>
void Parallel_For(int64_t count, int64_t min_range, const Body& body) {
    Parallel_For_Ranges(
        count, min_range,
        [](void* context, int64_t begin, int64_t end) { (*static_cast<const Body*>(context))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace oskel
