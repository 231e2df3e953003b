// The x86 vector intrinsics for the AVX-512 forms of the per-sample passes.
// GCC 12's AVX-512 header starts several intrinsics from an undefined
// register and then warns that it may be used uninitialised; the warning
// is held back for the header alone.
#pragma once

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
