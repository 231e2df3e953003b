// A block of reals that the oskel tool and the Python module fill: taken
// without initialisation, allocation failure reported as a result (never
// thrown), released with its owner. Large blocks are advised onto huge
// pages, so filling them touches fewer pages. C++ interface.
#pragma once

#include <cstddef>

namespace oskel::api {

class Real_Block {
public:
    Real_Block() = default;
    Real_Block(const Real_Block&) = delete;
    Real_Block& operator=(const Real_Block&) = delete;
    ~Real_Block();

    // Takes count x parts reals, uninitialised. False when the size
    // overflows or memory is short; the block is then empty.
    [[nodiscard]] bool Allocate(size_t count, size_t parts = 1);
    double* get() const { return data_; }
    size_t size() const { return size_; }

private:
    void Release();

    double* data_ = nullptr;
    size_t size_ = 0;
};

// Asks the system to back the whole huge pages within a block of bytes
// with huge pages; no effect on blocks below two huge pages or where the
// system has none. For arrays allocated elsewhere (numpy's).
void Advise_Huge_Pages(void* block, size_t bytes);

}  // namespace oskel::api
