/*
 * What the wall clock (clock.cpp) is made from; each platform file provides
 * these, and a test may provide its own.
 */
#ifndef ELOG_CLOCK_SOURCE_H
#define ELOG_CLOCK_SOURCE_H

#include <stdint.h>

/* The real-time clock, exact: nanoseconds since 1970-01-01 UTC. */
int64_t plat_real_clock_ns(void);

/* Whether the machine has a counter that runs at one constant rate on every
 * processor, whatever their power states, and is read the same on all of
 * them. Asked once. */
bool plat_counter_invariant(void);

/* The counter's value; only called where plat_counter_invariant is true. */
uint64_t plat_counter(void);

#endif
