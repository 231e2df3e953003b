// Owner of one heap block of trivially copyable elements. Allocation reports
// failure through its result instead of throwing; the block is released
// when the owner goes out of scope, on every path.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "support/checked_arithmetic.h"

namespace oskel {

// Test seam for allocation failure: when set, it is asked before every
// allocation (with the byte count) and a true answer makes that allocation
// fail as exhausted memory would. Only tests set it; it stays null
// otherwise and costs one load and a branch per block. Hidden like every
// internal symbol, so no host sees it; each copy of the library objects
// (a shared library, a static twin) has its own.
using Allocation_Failure_Hook = bool (*)(size_t bytes);
inline Allocation_Failure_Hook allocation_failure_hook = nullptr;

template <class T>
class Heap_Array {
    static_assert(std::is_trivially_copyable_v<T>, "plain data only");

public:
    Heap_Array() = default;
    Heap_Array(const Heap_Array&) = delete;
    Heap_Array& operator=(const Heap_Array&) = delete;
    Heap_Array(Heap_Array&& other) noexcept : data_(other.data_), count_(other.count_) {
        other.data_ = nullptr;
        other.count_ = 0;
    }
    Heap_Array& operator=(Heap_Array&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = other.data_;
            count_ = other.count_;
            other.data_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    ~Heap_Array() { Release(); }

    // Takes a block of count elements (zero-filled when asked). A count of 0
    // still yields a valid, non-null block. False when the byte size
    // overflows or memory is exhausted; the owner is then empty.
    [[nodiscard]] bool Allocate(size_t count, bool zero_filled = false) {
        Release();
        size_t bytes = 0;
        if (!Checked_Mul(count, sizeof(T), &bytes)) return false;
        if (bytes == 0) bytes = sizeof(T);
        if (allocation_failure_hook != nullptr && allocation_failure_hook(bytes)) return false;
        void* p = zero_filled ? std::calloc(bytes / sizeof(T), sizeof(T)) : std::malloc(bytes);
        if (p == nullptr) return false;
        data_ = static_cast<T*>(p);
        count_ = count;
        return true;
    }

    // Changes the block to count elements, keeping the first
    // min(count, size()) of them (the others are unset); a large block grows
    // or shrinks where it lies, without a copy beside it. False when the
    // byte size overflows or memory is exhausted; the block is then as it
    // was.
    [[nodiscard]] bool Resize(size_t count) {
        size_t bytes = 0;
        if (!Checked_Mul(count, sizeof(T), &bytes)) return false;
        if (bytes == 0) bytes = sizeof(T);
        if (allocation_failure_hook != nullptr && allocation_failure_hook(bytes)) return false;
        void* p = std::realloc(data_, bytes);
        if (p == nullptr) return false;
        data_ = static_cast<T*>(p);
        count_ = count;
        return true;
    }

    void Release() {
        std::free(data_);
        data_ = nullptr;
        count_ = 0;
    }

    // Hands the block to a long-lived owner that has no destructor of its
    // own (module state must not run code when the library is unloaded);
    // that owner gives it back through Dispose.
    [[nodiscard]] T* Detach() {
        T* p = data_;
        data_ = nullptr;
        count_ = 0;
        return p;
    }
    static void Dispose(T* block) { std::free(block); }

    T* get() const { return data_; }
    size_t size() const { return count_; }
    T& operator[](size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    size_t count_ = 0;
};

}  // namespace oskel
