/*
 * Wraps a Worker_Pool in a Thread_Pool that a caller can own, and turns a bad thread count or a
 * failed allocation into an Error.
 */
#include "oskel/thread_pool.hpp"

#include <new>
#include <string>

#include "support/worker_pool.h"

namespace oskel::api {

Error Thread_Pool::Start(int32_t threads, std::unique_ptr<Thread_Pool>* pool) {
    static_assert(POOL_MAX_THREADS == Worker_Pool::MAX_THREADS);
    if (threads < 1 || threads > POOL_MAX_THREADS) {
        return Setting_Error("threads", "threads must lie between 1 and " + std::to_string(POOL_MAX_THREADS), threads,
                             threads < 1 ? 1.0 : static_cast<double>(POOL_MAX_THREADS));
    }
    // Built in a local owner, so an early return frees it and leaves *pool untouched.
    std::unique_ptr<Thread_Pool> started(new (std::nothrow) Thread_Pool);
    if (!started) return Make_Error(Error_Kind::Memory, "no memory for a thread pool");
    started->pool_.reset(new (std::nothrow) Worker_Pool(threads));
    if (!started->pool_) return Make_Error(Error_Kind::Memory, "no memory for a thread pool");
    *pool = std::move(started);
    return {};
}

// Defined where worker_pool.h is included, since deleting a Worker_Pool needs its complete type.
Thread_Pool::~Thread_Pool() = default;

int32_t Thread_Pool::threads() const { return pool_->Threads(); }

// pool_ keeps ownership; the pointer is valid only while this object lives.
Range_Runner* Thread_Pool::runner() const { return pool_.get(); }

}  // namespace oskel::api
