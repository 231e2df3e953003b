/* What the preloaded call counter (call_counter.c) has seen since counting
 * was last switched on. */
#ifndef OSKEL_TESTS_CALL_COUNTER_H
#define OSKEL_TESTS_CALL_COUNTER_H

typedef struct Oskel_Call_Counts {
    long pthread_create;
    long clone;
    long getenv;     /* getenv and secure_getenv */
    long mutex_lock; /* pthread_mutex_lock and pthread_mutex_trylock */
} Oskel_Call_Counts;

/* 1: zero the counts and count from now on; 0: stop counting. */
void Oskel_Count_Calls(int on);
Oskel_Call_Counts Oskel_Counted_Calls(void);
typedef void (*Oskel_Count_Calls_Fn)(int on);
typedef Oskel_Call_Counts (*Oskel_Counted_Calls_Fn)(void);

#endif
