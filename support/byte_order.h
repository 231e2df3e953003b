// Little-endian encoding of the binary file words, independent of the host.
#pragma once

#include <bit>
#include <cstdint>

namespace oskel {

// Shifts select bytes by value, so 0x12345678 is stored as 78 56 34 12 on any host.
inline void Store_Le32(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t Load_Le32(const unsigned char* p) {
    // Widening to unsigned before shifting keeps a top byte of 0x80 or more out of a signed int's
    // sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Stores the exact bit pattern, low word first; 1.0 becomes six zero bytes, then F0 3F. Needs
// eight bytes at p.
inline void Store_Le_Real(double v, unsigned char* p) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    Store_Le32(static_cast<uint32_t>(bits), p);
    Store_Le32(static_cast<uint32_t>(bits >> 32), p + 4);
}

inline double Load_Le_Real(const unsigned char* p) {
    const uint64_t bits = static_cast<uint64_t>(Load_Le32(p)) | (static_cast<uint64_t>(Load_Le32(p + 4)) << 32);
    return std::bit_cast<double>(bits);
}

}  // namespace oskel
