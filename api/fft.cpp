/*
 * Runs complex Fourier transforms in place through plans that own an engine plan, and keeps
 * finished plans in one process-wide cache. Fft checks its arguments, takes the plan for the
 * array's length from Cached_Fft_Plan and executes it, on a worker pool where the length is long
 * enough. The cache's mutex guards its entries, byte sum and use counter, but is not held while a
 * plan is built or run. Plans are handed out as shared pointers, so one dropped from the cache
 * lives on until its last user lets go.
 */
#include "oskel/fft.hpp"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/fft_plans.h"
#include "support/worker_pool.h"

namespace oskel::api {

// The source is left empty: its length reads 0, and Check_Length then refuses to run it.
Fft_Plan::Fft_Plan(Fft_Plan&& other) noexcept : plan_(std::exchange(other.plan_, nullptr)) {}

Fft_Plan& Fft_Plan::operator=(Fft_Plan&& other) noexcept {
    // Without this test a self-move would destroy the plan and then store the dangling pointer
    // again.
    if (this != &other) {
        ::oskel::Fft_Plan_Destroy(plan_);
        plan_ = std::exchange(other.plan_, nullptr);
    }
    return *this;
}

Fft_Plan::~Fft_Plan() { ::oskel::Fft_Plan_Destroy(plan_); }

Error Fft_Plan::Create(int64_t n, Fft_Plan* plan) {
    // Tested in 64 bits, before the cast to int32_t could wrap: 2^32 + 8 would become 8.
    if (n < 1 || n > FFT_MAX_LENGTH) {
        return Make_Error(Error_Kind::Bad_Setting,
                          "the transform length must lie between 1 and " + std::to_string(FFT_MAX_LENGTH));
    }
    ::oskel::Fft_Plan* made = ::oskel::Fft_Plan_Create(static_cast<int32_t>(n));
    // Returning here, before the old plan is destroyed, leaves *plan as it was.
    if (made == nullptr) return Make_Error(Error_Kind::Memory, "no memory for the transform plan");
    ::oskel::Fft_Plan_Destroy(plan->plan_);
    plan->plan_ = made;
    return {};
}

int64_t Fft_Plan::length() const { return plan_ != nullptr ? ::oskel::Fft_Plan_Length(plan_) : 0; }

size_t Fft_Plan::bytes() const { return plan_ != nullptr ? ::oskel::Fft_Plan_Bytes(plan_) : 0; }

namespace {

Error Check_Length(size_t size, int64_t length) {
    // Length 0 stands for a null plan_, which the engine would dereference.
    if (length == 0) return Make_Error(Error_Kind::Bad_Setting, "the transform plan is empty");
    if (size != static_cast<size_t>(length)) {
        return Make_Error(Error_Kind::Bad_Setting, "the array holds " + std::to_string(size) +
                                                       " samples, the plan is for " + std::to_string(length));
    }
    return {};
}

Error No_Workspace() { return Make_Error(Error_Kind::Memory, "no memory for the transform's workspace"); }

}  // namespace

Error Fft_Plan::Execute(std::span<std::complex<double>> x, Fft_Direction direction, Range_Runner* runner) const {
    if (Error e = Check_Length(x.size(), length())) return e;
    // The parts of a complex array of doubles lie interleaved as an array
    // of doubles, real part first.
    double* parts = reinterpret_cast<double*>(x.data());
    if (!::oskel::Fft_Plan_Execute(plan_, parts, parts + 1, 2, direction == Fft_Direction::Forward, runner)) {
        return No_Workspace();
    }
    return {};
}

Error Fft_Plan::Execute(std::span<double> re, std::span<double> im, Fft_Direction direction,
                        Range_Runner* runner) const {
    // Check_Length below sees only the size of re, so a shorter im must be caught here or it would
    // be overrun.
    if (re.size() != im.size()) {
        return Make_Error(Error_Kind::Bad_Setting, "the real and imaginary parts differ in length");
    }
    if (Error e = Check_Length(re.size(), length())) return e;
    if (!::oskel::Fft_Plan_Execute(plan_, re.data(), im.data(), 1, direction == Fft_Direction::Forward, runner)) {
        return No_Workspace();
    }
    return {};
}

namespace {

// The kept plans, least recently used first out; bytes is their sum.
struct Plan_Cache {
    struct Entry {
        std::shared_ptr<const Fft_Plan> plan;
        size_t bytes;
        uint64_t last_use;
    };
    std::mutex lock;
    std::vector<Entry> entries;
    size_t bytes = 0;
    // Raised under the lock at each use, so no two entries share a last_use and the oldest is
    // unique.
    uint64_t clock = 0;
};

Plan_Cache& Cache() {
    static Plan_Cache cache;
    return cache;
}

// The kept plan for n, marked as just used; null when there is none.
// Called with the lock held.
std::shared_ptr<const Fft_Plan> Find(Plan_Cache& cache, int64_t n) {
    for (Plan_Cache::Entry& e : cache.entries) {
        if (e.plan->length() == n) {
            e.last_use = ++cache.clock;
            return e.plan;
        }
    }
    return nullptr;
}

}  // namespace

Error Cached_Fft_Plan(int64_t n, std::shared_ptr<const Fft_Plan>* plan) {
    Plan_Cache& cache = Cache();
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        if (std::shared_ptr<const Fft_Plan> kept = Find(cache, n)) {
            *plan = std::move(kept);
            return {};
        }
    }
    // Made outside the lock, so that other lengths go on meanwhile.
    Fft_Plan made;
    if (Error e = Fft_Plan::Create(n, &made)) return e;
    // Read now, because the move below empties made and its size would then read 0.
    const size_t bytes = made.bytes();
    std::shared_ptr<const Fft_Plan> shared;
    try {
        shared = std::make_shared<const Fft_Plan>(std::move(made));
    } catch (const std::bad_alloc&) {
        return Make_Error(Error_Kind::Memory, "no memory for the transform plan");
    }
    // A plan larger than the whole budget is not kept: the loop below would empty the cache and
    // still not make it fit.
    if (bytes > FFT_CACHE_BUDGET) {
        *plan = std::move(shared);
        return {};
    }
    std::lock_guard<std::mutex> hold(cache.lock);
    // Another caller may have made the same length meanwhile.
    if (std::shared_ptr<const Fft_Plan> kept = Find(cache, n)) {
        *plan = std::move(kept);
        return {};
    }
    // Drops the least recently used until the new plan fits: with a budget of 100, kept plans of
    // 40 (the oldest) and 50 and a new one of 30, the sum of 120 is too much, and dropping the 40
    // brings it to 80.
    while (cache.bytes + bytes > FFT_CACHE_BUDGET && !cache.entries.empty()) {
        auto oldest = cache.entries.begin();
        for (auto e = cache.entries.begin(); e != cache.entries.end(); ++e) {
            if (e->last_use < oldest->last_use) oldest = e;
        }
        cache.bytes -= oldest->bytes;
        cache.entries.erase(oldest);
    }
    try {
        // The entry takes a copy of shared, which is still handed out below. The sum grows only
        // after push_back has succeeded, so it keeps matching the entries.
        cache.entries.push_back({shared, bytes, ++cache.clock});
        cache.bytes += bytes;
    } catch (const std::bad_alloc&) {
        // Not kept; the caller has it all the same.
    }
    *plan = std::move(shared);
    return {};
}

Error Fft(std::span<std::complex<double>> x, Fft_Direction direction, int32_t threads) {
    if (threads < 1 || threads > FFT_MAX_THREADS) {
        return Make_Error(Error_Kind::Bad_Setting,
                          "the thread count must lie between 1 and " + std::to_string(FFT_MAX_THREADS));
    }
    if (x.size() > static_cast<size_t>(FFT_MAX_LENGTH) || x.empty()) {
        return Make_Error(Error_Kind::Bad_Setting,
                          "the transform length must lie between 1 and " + std::to_string(FFT_MAX_LENGTH));
    }
    std::shared_ptr<const Fft_Plan> plan;
    if (Error e = Cached_Fft_Plan(static_cast<int64_t>(x.size()), &plan)) return e;
    // What counts is the length the engine works on: 131074 = 2 * 65537 has a prime factor above
    // 13, is padded to at least 262147 and so reaches the 2^18 from which passes split. Below that
    // the cost of starting a pool is spared.
    if (threads > 1 && ::oskel::Fft_Plan_Splits_Passes(static_cast<int32_t>(x.size()))) {
        Worker_Pool pool(threads);
        return plan->Execute(x, direction, &pool);
    }
    return plan->Execute(x, direction);
}

Fft_Cache_Usage Fft_Cache_State() {
    Plan_Cache& cache = Cache();
    // Held so that the count and the byte sum belong to the same moment.
    std::lock_guard<std::mutex> hold(cache.lock);
    return {static_cast<int32_t>(cache.entries.size()), cache.bytes};
}

void Release_Fft_Plans() {
    Plan_Cache& cache = Cache();
    std::vector<Plan_Cache::Entry> dropped;
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        dropped.swap(cache.entries);
        // Cleared under the same lock as the swap; a stale sum would make later calls evict plans
        // needlessly.
        cache.bytes = 0;
    }
    // The plans are freed here, outside the lock.
}

}  // namespace oskel::api
