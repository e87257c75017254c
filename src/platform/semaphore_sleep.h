// The system object that a plat_semaphore's sleeping waiters block on, one
// implementation per platform: a POSIX semaphore (semaphore_posix.cpp) or a
// Win32 semaphore waited on together with a high-resolution timer
// (semaphore_win32.cpp).
#ifndef ELOG_SEMAPHORE_SLEEP_H
#define ELOG_SEMAPHORE_SLEEP_H

#include "platform.h"

// 0 when the object was made, with no wake-up pending.
int sleep_object_init(plat_sleep_object *sleep);
// Takes one wake-up, waiting for it as long as needed.
void sleep_object_wait(plat_sleep_object *sleep);
// Takes one wake-up if one comes within `ms` milliseconds (true); false
// once at least `ms` milliseconds have passed without one.
bool sleep_object_wait_ms(plat_sleep_object *sleep, int ms);
void sleep_object_post(plat_sleep_object *sleep);

#ifdef _WIN32
// Waits for the Win32 object `handle` at most `ms` milliseconds, and at
// least that long when it stays unsignalled, on the calling thread's
// high-resolution timer where the system has one; true when the object was
// signalled and taken. A null handle makes it a plain sleep.
bool win32_wait_ms(void *handle, int ms);
#endif

#endif
