// Run-time test for the instruction sets that the fast kernels use. The
// answer comes from the compiler runtime, which asks the processor once
// when the program or library is loaded (and checks that the operating
// system saves the wider registers); a test is then a read of its word,
// with no CPUID per call (each traps to the hypervisor on a virtual
// machine) and no state of ours. The answer only picks among kernels that
// give the same bits.
#pragma once

namespace oskel {

inline bool Cpu_Has_Avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

inline bool Cpu_Has_Avx512f() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

}  // namespace oskel
