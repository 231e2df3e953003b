// Worker threads that the caller creates and owns, for the in-memory API
// and the tools: started once when the pool is made and joined when it
// goes, never by the libraries' exports (which link none of this unit).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/range_runner.h"

namespace oskel {

// The processors this process may run on (at least 1).
int32_t Available_Processors();

class Worker_Pool final : public Range_Runner {
public:
    // threads in 1 ... MAX_THREADS counts the caller; threads - 1 workers
    // are started (fewer when one cannot be started: its share then runs
    // on the caller). 1 starts none.
    static constexpr int32_t MAX_THREADS = 64;
    explicit Worker_Pool(int32_t threads);
    Worker_Pool(const Worker_Pool&) = delete;
    Worker_Pool& operator=(const Worker_Pool&) = delete;
    ~Worker_Pool();

    int32_t Threads() const override { return static_cast<int32_t>(workers_.size()) + 1; }
    void Run_Ranges(int64_t count, int64_t min_range, void (*body)(void*, int64_t, int64_t),
                    void* context) override;

private:
    void Work(int32_t index);

    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable start_, done_;
    uint64_t generation_ = 0;
    int32_t pending_ = 0;
    bool stopping_ = false;
    // The pass in progress.
    void (*body_)(void*, int64_t, int64_t) = nullptr;
    void* context_ = nullptr;
    int64_t count_ = 0;
    int64_t ranges_ = 0;
};

}  // namespace oskel
