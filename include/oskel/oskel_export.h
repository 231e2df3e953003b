/* Export marker for the host-facing C functions of the Oskel libraries. */
#ifndef OSKEL_EXPORT_H
#define OSKEL_EXPORT_H

#if defined(OSKEL_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define OSKEL_EXPORT __attribute__((visibility("default")))
#else
#define OSKEL_EXPORT
#endif

#ifdef __cplusplus
#define OSKEL_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define OSKEL_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
/* C99: a negative array size stops the compiler when the layout is wrong. */
#define OSKEL_STATIC_ASSERT(cond, name) typedef char oskel_check_##name[(cond) ? 1 : -1]
#endif

#endif
