/* Export marker and calling convention of the host-facing C functions of
 * the Oskel libraries.
 *
 * Linux: the functions are the only default-visibility symbols of
 * libbrevast.so and libondrel.so (version scripts hide everything else).
 * Windows: brevast.dll and ondrel.dll export them by their plain names,
 * undecorated, through module-definition files (brevast/exports.def,
 * ondrel/exports.def); a host resolves them with GetProcAddress by those
 * names or links the import library. They use the C calling convention,
 * __cdecl (on x64 the one calling convention of the platform), so a host
 * declares them as OSKEL_CALL does below. */
#ifndef OSKEL_EXPORT_H
#define OSKEL_EXPORT_H

#if defined(OSKEL_BUILDING_LIBRARY) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define OSKEL_EXPORT __attribute__((visibility("default")))
#else
#define OSKEL_EXPORT
#endif

#if defined(_WIN32)
#define OSKEL_CALL __cdecl
#else
#define OSKEL_CALL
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
