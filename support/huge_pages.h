// A hint for large blocks: back the whole 2 MiB pages inside the block
// with huge pages, so that touching it takes one fault per 2 MiB instead of
// one per 4 KiB. Linux only (transparent huge pages); elsewhere, for blocks
// too small to hold such a page, or when the system declines, nothing
// changes. The block's contents and lifetime are not affected.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace oskel {

inline constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

inline void Advise_Huge_Pages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_BYTES - 1);
    if (block == nullptr || bytes < 2 * HUGE_PAGE_BYTES || first - start > bytes) return;
    const size_t whole = (bytes - (first - start)) & ~(HUGE_PAGE_BYTES - 1);
    if (whole > 0) madvise(reinterpret_cast<void*>(first), whole, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace oskel
