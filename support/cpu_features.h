// Run-time test for the instruction sets that the fast kernels use. The
// processor is asked once per process and the answer kept: on a virtual
// machine every CPUID traps to the hypervisor (tens of microseconds under
// load), which per call would cost more than a filter block. The answer is
// the processor's and so the same on every call; it is kept in a lock-free
// word that any thread may fill, always with the same value.
#pragma once

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oskel {

namespace cpu_detail {

inline constexpr unsigned kKnown = 1u, kAvx2 = 2u, kAvx512f = 4u;

inline std::atomic<unsigned> features{0};

inline unsigned Ask_Processor() {
    unsigned found = kKnown;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) return found;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6u) != 0x6u) return found;  // the OS saves SSE and AVX state
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return found;
    if ((b & (1u << 5)) == 0) return found;
    found |= kAvx2;
    // AVX-512 Foundation, with the opmask and all 32 ZMM registers saved
    // by the OS.
    if ((xcr0_low & 0xE6u) == 0xE6u && (b & (1u << 16)) != 0) found |= kAvx512f;
#endif
    return found;
}

inline unsigned Features() {
    unsigned bits = features.load(std::memory_order_relaxed);
    if (bits == 0) {
        bits = Ask_Processor();
        features.store(bits, std::memory_order_relaxed);
    }
    return bits;
}

}  // namespace cpu_detail

inline bool Cpu_Has_Avx2() { return (cpu_detail::Features() & cpu_detail::kAvx2) != 0; }

inline bool Cpu_Has_Avx512f() { return (cpu_detail::Features() & cpu_detail::kAvx512f) != 0; }

}  // namespace oskel
