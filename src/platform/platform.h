/*
 * The platform layer: the only code of the library that talks to the
 * operating system. The build links exactly one implementation of the clock,
 * identity, console and file functions (posix.cpp or win32.cpp, or a fake in
 * the unit tests) and, on every platform, threads.cpp and semaphore.cpp over
 * the POSIX threads primitives, which Windows gets from winpthreads.
 */
#ifndef ELOG_PLATFORM_H
#define ELOG_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include <pthread.h>
#include <semaphore.h>

/* Broken-down local time, field for field the Windows SYSTEMTIME layout. */
struct plat_local_time {
    uint16_t year;
    uint16_t month;
    uint16_t day_of_week;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

/* The C runtime's formatter, where C leaves its output open or hosts differ,
 * for the library's own message formatter to match. */
#ifdef _WIN32
/* A long double argument is read as a double: hosts built with Microsoft's
 * compiler pass long double as an 8-byte double. */
static constexpr bool plat_long_double_is_double = true;
/* The runtime writes %p as zero-padded hex digits of its own form. */
static constexpr bool plat_pointer_is_prefixed_hex = false;
#else
static constexpr bool plat_long_double_is_double = false;
/* The runtime writes %p as %#lx does, with the sign flags honoured, and a
 * null pointer as "(nil)". */
static constexpr bool plat_pointer_is_prefixed_hex = true;
#endif

/* Clock and identity. The wall clock is read as whole seconds since
 * 1970-01-01 UTC and milliseconds; a second is turned into local time
 * separately, so that a caller can do it once per second. */
void plat_get_clock(int64_t *seconds, uint16_t *milliseconds);
/* The local broken-down time of a clock second (milliseconds 0) under the
 * time zone in force now. */
void plat_local_time_of(int64_t seconds, plat_local_time *local);
/* A value that changes when the time zone in force changes: a broken-down
 * time made under one value holds for its second while the value stays. */
uint64_t plat_time_zone_id(void);
/* Cheap after the first call of each thread: the identifiers are kept, and
 * made again in the child after a fork. */
uint32_t plat_process_id(void);
uint32_t plat_thread_id(void);

/* Prints `size` bytes of `text` to standard output, stopping early at a zero
 * byte, in one call on the stream ("%.*s"). */
void plat_console_write(const char *text, int size);

/* Log files. The stream is opened for reading and appending ("a+"), created
 * when missing and not inherited by child processes. */
FILE *plat_file_open_append(const char *path);
int plat_file_descriptor(FILE *stream);
bool plat_file_size_by_descriptor(int fd, uint64_t *size);
bool plat_file_size_by_name(const char *path, uint64_t *size);
/* Renames `from` to `to`, replacing a file that already bears that name. */
int plat_file_rename(const char *from, const char *to);
/* Forces the stream's written data through to the storage device. */
void plat_file_sync(FILE *stream);

/* Threads: POSIX threads on every platform (winpthreads on Windows). */
typedef pthread_mutex_t plat_mutex;
int plat_mutex_init(plat_mutex *mutex);
void plat_mutex_lock(plat_mutex *mutex);
void plat_mutex_unlock(plat_mutex *mutex);

/* A counting semaphore (semaphore.cpp) whose post makes a system call only
 * when a waiter is asleep. Created with a count of 0. */
struct plat_semaphore {
    std::atomic<int> count;
    sem_t sleep;
};
int plat_semaphore_init(plat_semaphore *sem);
void plat_semaphore_wait(plat_semaphore *sem);
void plat_semaphore_post(plat_semaphore *sem);

/* Starts `entry` on a detached thread, asking for round-robin scheduling one
 * below the policy's highest priority and falling back to default attributes
 * when that request is refused. Returns 0 when the thread runs. */
int plat_thread_start_detached(void *(*entry)(void *), void *arg);

#endif
