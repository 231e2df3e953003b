/* Preloaded into a host (LD_PRELOAD) to count the calls that start
 * threads, read the environment or take a lock: each one is counted while
 * counting is on, then passed on to the C library's own. A host finds the
 * switch and the counts with dlsym(RTLD_DEFAULT, ...). */
#define _GNU_SOURCE
#include "tests/abi/call_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

static volatile int counting = 0;
static Oskel_Call_Counts counts;

void Oskel_Count_Calls(int on) {
    if (on) {
        Oskel_Call_Counts zero = {0, 0, 0, 0};
        counts = zero;
    }
    counting = on;
}

Oskel_Call_Counts Oskel_Counted_Calls(void) { return counts; }

/* The next definition of a function after this library's own. */
static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    int (*next)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (counting) ++counts.pthread_create;
    *(void**)(&next) = Next("pthread_create");
    return next(thread, attr, start, arg);
}

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    int (*next)(int (*)(void*), void*, int, void*, ...);
    va_list rest;
    void *parent_tid, *tls, *child_tid;
    if (counting) ++counts.clone;
    va_start(rest, arg);
    parent_tid = va_arg(rest, void*);
    tls = va_arg(rest, void*);
    child_tid = va_arg(rest, void*);
    va_end(rest);
    *(void**)(&next) = Next("clone");
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

char* getenv(const char* name) {
    char* (*next)(const char*);
    if (counting) ++counts.getenv;
    *(void**)(&next) = Next("getenv");
    return next(name);
}

char* secure_getenv(const char* name) {
    char* (*next)(const char*);
    if (counting) ++counts.getenv;
    *(void**)(&next) = Next("secure_getenv");
    return next(name);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    int (*next)(pthread_mutex_t*);
    if (counting) ++counts.mutex_lock;
    *(void**)(&next) = Next("pthread_mutex_lock");
    return next(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    int (*next)(pthread_mutex_t*);
    if (counting) ++counts.mutex_lock;
    *(void**)(&next) = Next("pthread_mutex_trylock");
    return next(mutex);
}
