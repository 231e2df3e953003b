// Worker threads that a caller starts once and lends to several calls of
// the in-memory API (Read_Options::pool, Write_Options::pool,
// Quality_Options::pool), so that a program running many steps does not
// start and join threads for each. C++ interface for the oskel tool and
// the Python module; the libraries' exports never start threads.
#pragma once

#include <cstdint>
#include <memory>

#include "oskel/error.hpp"

namespace oskel {
class Range_Runner;  // support/range_runner.h
class Worker_Pool;   // support/worker_pool.h
}  // namespace oskel

namespace oskel::api {

// The most threads a pool holds, the caller's included.
inline constexpr int32_t POOL_MAX_THREADS = 64;

class Thread_Pool {
public:
    // Starts threads - 1 workers (the caller is the first thread; fewer
    // when the system refuses one, whose share then runs on the others).
    // Bad_Setting (field "threads") outside 1 ... POOL_MAX_THREADS.
    static Error Start(int32_t threads, std::unique_ptr<Thread_Pool>* pool);
    Thread_Pool(const Thread_Pool&) = delete;
    Thread_Pool& operator=(const Thread_Pool&) = delete;
    // Joins the workers.
    ~Thread_Pool();

    // The threads a pass runs on, the caller's included.
    int32_t threads() const;
    // For the API's units: what splits their passes. One call at a time.
    Range_Runner* runner() const;

private:
    Thread_Pool() = default;
    std::unique_ptr<Worker_Pool> pool_;
};

}  // namespace oskel::api
