#include "oskel/real_block.hpp"

#include "support/checked_arithmetic.h"
#include "support/heap_array.h"
#include "support/huge_pages.h"

namespace oskel::api {

Real_Block::~Real_Block() { Release(); }

void Real_Block::Release() {
    Heap_Array<double>::Dispose(data_);
    data_ = nullptr;
    size_ = 0;
}

bool Real_Block::Allocate(size_t count, size_t parts) {
    Release();
    size_t total = 0;
    if (!Checked_Mul(count, parts, &total)) return false;
    // The support block takes it (and its test seam for failures); this
    // owner keeps it.
    Heap_Array<double> block;
    if (!block.Allocate(total)) return false;
    oskel::Advise_Huge_Pages(block.get(), total * sizeof(double));
    data_ = block.Detach();
    size_ = total;
    return true;
}

void Advise_Huge_Pages(void* block, size_t bytes) { oskel::Advise_Huge_Pages(block, bytes); }

}  // namespace oskel::api
