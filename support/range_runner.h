// How the libraries' units run a pass over [0, count) in contiguous
// ranges: on the caller alone, or split over the threads of a runner that
// the caller of the in-memory API owns (support/worker_pool.h). Each range
// is computed exactly as one thread would compute it, so results made per
// element do not depend on the thread count. Nothing here starts a thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace oskel {

// What the passes of the libraries' units see of a pool: split a pass
// over ranges and run them. The units take a Range_Runner pointer and run
// on the caller alone when it is null (as the exports always pass), so
// they carry no thread code of their own.
class Range_Runner {
public:
    // The threads a pass may use, the caller included.
    virtual int32_t Threads() const = 0;
    // body(context, begin, end) over ranges of at least min_range elements
    // (fewer ranges for short passes); range t is
    // [count t / T, count (t + 1) / T) for T ranges, the caller takes the
    // first. Returns when every range is done. One pass at a time.
    virtual void Run_Ranges(int64_t count, int64_t min_range, void (*body)(void*, int64_t, int64_t),
                            void* context) = 0;

protected:
    ~Range_Runner() = default;
};

// A pass over [0, count) on the runner's threads, or on the caller alone
// when runner is null.
template <class Body>
void Parallel_For(Range_Runner* pool, int64_t count, int64_t min_range, const Body& body) {
    if (count <= 0) return;
    if (pool == nullptr) {
        body(int64_t{0}, count);
        return;
    }
    pool->Run_Ranges(
        count, min_range,
        [](void* context, int64_t begin, int64_t end) { (*static_cast<const Body*>(context))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// body(b, begin, end) for every block b = [b block, min(n, (b + 1) block))
// of [0, n), on the runner's threads or on the caller alone when runner is
// null. The blocks depend on n and block alone, so partials made per block
// and combined in block order are the same for any thread count.
template <class Body>
void For_Fixed_Blocks(Range_Runner* runner, size_t n, size_t block, const Body& body) {
    const auto blocks = static_cast<int64_t>((n + block - 1) / block);
    Parallel_For(runner, blocks, 1, [&](int64_t first, int64_t last) {
        for (auto b = static_cast<size_t>(first); b < static_cast<size_t>(last); ++b) {
            body(b, b * block, std::min(n, (b + 1) * block));
        }
    });
}

}  // namespace oskel
