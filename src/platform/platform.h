/*
 * The platform layer: the only code of the library that talks to the
 * operating system. The build links exactly one implementation of the clock
 * sources, identity, console and file functions (posix.cpp or win32.cpp, or
 * a fake in the unit tests) and, on every platform, the wall clock made from
 * those sources (clock.cpp), threads.cpp over the POSIX threads
 * primitives, which Windows gets from winpthreads, semaphore.cpp over
 * the system's own sleep object (semaphore_posix.cpp or semaphore_win32.cpp),
 * and the queues' memory (memory_posix.cpp or memory_win32.cpp), which the
 * fake platform of the unit tests uses too.
 */
#ifndef ELOG_PLATFORM_H
#define ELOG_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <pthread.h>
#ifndef _WIN32
#include <semaphore.h>
#endif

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
/* Hosts use the Microsoft runtime's letters: w and l make %s and %c wide,
 * h makes them narrow, %S and %C are wide unless h makes them narrow, and
 * I32, I64 and I (pointer-sized) are integer lengths. wchar_t text is
 * UTF-16, which the formatter writes out as UTF-8. */
static constexpr bool plat_microsoft_format_letters = true;
#else
static constexpr bool plat_long_double_is_double = false;
/* The runtime writes %p as %#lx does, with the sign flags honoured, and a
 * null pointer as "(nil)". */
static constexpr bool plat_pointer_is_prefixed_hex = true;
/* The C library's letters: only l makes %s and %c wide, and wide text goes
 * out through the C library in its locale. */
static constexpr bool plat_microsoft_format_letters = false;
#endif

/* Clock and identity. The wall clock is read as whole seconds since
 * 1970-01-01 UTC and milliseconds: the millisecond the real-time clock shows
 * at some moment of the call, from any thread. A second is turned into local
 * time separately, so that a caller can do it once per second. */
/* The result is the same reading in nanoseconds since 1970, which orders
 * records finer than their time text shows. */
int64_t plat_get_clock(int64_t *seconds, uint16_t *milliseconds);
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

/* The console streams. */
enum plat_console_stream { PLAT_CONSOLE_STDOUT, PLAT_CONSOLE_STDERR };

/* Prints `size` bytes of `text` to standard output or standard error,
 * stopping early at a zero byte, in one call on the stream ("%.*s"). The
 * port cuts each line at its own zero byte before it calls this. */
void plat_console_write(plat_console_stream stream, const char *text, int size);

/* Writes one line of the library's own about itself (what it cannot do for
 * the host, which no log file may show) to standard error, whatever the
 * console's choice; `line` is zero-terminated and ends in its line feed. */
void plat_report_line(const char *line);

/* The environment variable `name` in UTF-8, zero-terminated in `size`
 * bytes; false when it is not set. `length` is the value's length when it
 * fits with its terminator, otherwise a number of `size` or more, and then
 * `value` holds a start of it or nothing. */
bool plat_env_get(const char *name, char *value, size_t size, size_t *length);

/* Log files, reached through a number of their own: a descriptor on POSIX
 * (never 0, 1 or 2, so that a host started without standard streams never
 * writes its console output into the log file), a handle on Windows. Names
 * are UTF-8; on Windows a name that is not valid UTF-8 is read in the ANSI
 * code page. A file is opened for reading and appending, every write going
 * to its end, created when missing and not inherited by child processes. */
typedef intptr_t plat_file;
#define PLAT_FILE_NONE (static_cast<plat_file>(-1))

/* Which file an open file or a name stands for: equal while both are the
 * same file, which the file system keeps apart from every other one for as
 * long as it is open. */
struct plat_file_id {
    uint64_t volume;
    uint64_t index;
};

/* The name as an absolute path (a relative one taken from the working
 * directory now), zero-terminated in `size` bytes; false when it does not
 * fit or the working directory is unknown. */
bool plat_file_absolute_path(const char *name, char *path, size_t size);
plat_file plat_file_open_append(const char *path);
void plat_file_close(plat_file file);
/* Appends the bytes; the result is how many reached the file, fewer than
 * `size` when the file system refused the rest. */
size_t plat_file_write(plat_file file, const char *data, size_t size);
/* Cuts the file down to `size` bytes. */
bool plat_file_truncate(plat_file file, uint64_t size);
bool plat_file_size(plat_file file, uint64_t *size);
bool plat_file_size_by_name(const char *path, uint64_t *size);
bool plat_file_id_of(plat_file file, plat_file_id *id);
/* False when the name leads to no file, or to one that is being removed. */
bool plat_file_id_by_name(const char *path, plat_file_id *id);
/* True when the open file has been removed. On Windows its name stays
 * taken until every handle of it is closed. */
bool plat_file_removed(plat_file file);
/* Renames `from` to `to`, replacing a file that already bears that name. */
int plat_file_rename(const char *from, const char *to);
/* Forces the file's written data through to the storage device. */
void plat_file_sync(plat_file file);
/* Reads exactly `size` bytes at `offset` of the file. */
bool plat_file_read_at(plat_file file, uint64_t offset, char *buf, size_t size);
/* Holds the file under the name for this process alone among the processes
 * that hold it so (a forked child and its parent among them), until
 * plat_file_release_hold. True with the hold in *held, or with
 * PLAT_FILE_NONE there when no hold is to be had (no file under the name, a
 * file that takes no hold, or no holds on this system); false when another
 * process kept its hold for all of `wait_ms`. */
bool plat_file_hold_by_name(const char *path, uint32_t wait_ms, plat_file *held);
void plat_file_release_hold(plat_file held);

/* Keeps the library's own code loaded until the process ends, whatever the
 * host unloads: the writer thread runs it for as long. */
void plat_pin_library(void);

/* Threads: POSIX threads on every platform (winpthreads on Windows). */
typedef pthread_mutex_t plat_mutex;
/* A mutex in static storage, usable before any code has run. */
#define PLAT_MUTEX_INITIALIZER PTHREAD_MUTEX_INITIALIZER
int plat_mutex_init(plat_mutex *mutex);
void plat_mutex_lock(plat_mutex *mutex);
/* True when the mutex was free and is now held. */
bool plat_mutex_trylock(plat_mutex *mutex);
void plat_mutex_unlock(plat_mutex *mutex);
/* Makes a mutex anew, free: for a forked child, where the thread that held
 * it does not exist. */
void plat_mutex_reinit(plat_mutex *mutex);

/* Tells the processor that the caller is in a spin-wait loop. */
void plat_cpu_relax(void);

/* Suspends the calling thread for at least `ms` milliseconds, and about
 * that long where the system has a high-resolution timer. */
void plat_sleep_ms(int ms);
/* Milliseconds of a clock that never goes backwards, from an arbitrary start. */
uint64_t plat_monotonic_ms(void);

/* Memory for a queue that grows in a burst and shrinks after it. The address
 * space is reserved whole (null when the system refuses it); a range is
 * committed before it is first written (false when the system refuses the
 * memory) and given back with its contents once nothing in it is needed. */
void *plat_mem_reserve(size_t size);
bool plat_mem_commit(void *at, size_t size);
void plat_mem_release(void *at, size_t size);
/* The granule that commits and releases are rounded to. */
size_t plat_mem_page_size(void);

/* Makes every other thread of the process pass a full memory barrier
 * before it returns: a thread that orders a store before a load with a
 * compiler barrier alone is then seen in order by the caller. For the
 * writer's rare side of a handshake whose other side is on the record path.
 * False when the system offers no such barrier. */
bool plat_process_barrier(void);

/* Calls `handler` with the value a thread armed, as that thread ends: a
 * thread-specific key's destructor on POSIX, a fiber-local callback on
 * Windows. Not called for a thread the system kills, nor for the thread that
 * ends the process. One handler per process; false when the system refuses
 * it, and arming then does nothing. */
bool plat_thread_exit_handler(void (*handler)(void *value));
void plat_thread_exit_arm(void *value);

/* A counting semaphore (semaphore.cpp) whose post makes a system call only
 * when a waiter is asleep. Created with a count of 0. Its sleeping waiters
 * block on a POSIX semaphore, or on Windows a semaphore handle. */
#ifdef _WIN32
typedef void *plat_sleep_object;
#else
typedef sem_t plat_sleep_object;
#endif
struct plat_semaphore {
    std::atomic<int> count;
    plat_sleep_object sleep;
};
int plat_semaphore_init(plat_semaphore *sem);
void plat_semaphore_wait(plat_semaphore *sem);
/* Waits about `ms` milliseconds, and at least that long unless a post ends
 * the wait (true); a post ends it at once. */
bool plat_semaphore_wait_ms(plat_semaphore *sem, int ms);
void plat_semaphore_post(plat_semaphore *sem);

/* A started thread. The thread itself records the handle that
 * plat_thread_ended asks about as it begins, so a handle of 0 means it has not
 * run yet (a thread started while a loader lock is held may never run). */
struct plat_thread {
    std::atomic<uintptr_t> handle;
    void *(*entry)(void *);
    void *arg;
};

/* Starts `entry` on a detached thread with the platform's default scheduling
 * and stack. The thread takes no asynchronous signal: they stay the host's
 * threads' to take, SIGPIPE among them. Returns 0 when the thread was made.
 * `thread` lives in static storage: the new thread reads it. */
int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *thread);
/* Whether the thread has begun to run. */
bool plat_thread_started(const plat_thread *thread);
/* Whether the thread has ended. On Windows the system ends every other
 * thread at process exit, before the DLLs' process detach; a Linux thread
 * ends only with its process. */
bool plat_thread_ended(const plat_thread *thread);
/* True once the process ends and the system has ended every other thread
 * (Windows, in the DLLs' process detach); never on Linux. */
bool plat_others_gone(void);
/* A handle of the calling thread that plat_thread_ended can wait on (never
 * 0); for the start of a thread. */
uintptr_t plat_thread_self_handle(void);

/* Calls `handler` when the process crashes, before it dies as it would
 * have: for each of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT whose
 * disposition is still the default, a handler that calls it, restores the
 * default and raises the signal again, so that the exit status and the core
 * dump are the host's; on Windows, an unhandled-exception filter that chains
 * to the one it replaced, and abort(). The handler may use async-signal-safe
 * calls only. A host's own handler is never replaced. */
void plat_on_crash(void (*handler)(void));

/* Handlers run around fork() (pthread_atfork); nothing on Windows. */
int plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
/* Handlers run once when the process ends normally, after the host's
 * atexit handlers, static destructors and ELF destructors: in the library's
 * own destructor on Linux, where every thread still runs (`others_gone`
 * false); in the DLL's process detach on Windows, after the system has ended
 * every other thread, possibly inside a lock that then stays held (true).
 * The last one given runs first, as atexit's do; at most
 * PLAT_PROCESS_END_HANDLERS of them, and a handler given twice runs once. */
#define PLAT_PROCESS_END_HANDLERS 4
void plat_at_process_end(void (*handler)(bool others_gone));

/* The error code of the calling thread's last failed system call (errno,
 * or GetLastError on Windows), for plat_error_text; read it right after the
 * call. */
int plat_last_error(void);
/* The system's text for an error code, on one line (no line end), in
 * UTF-8, zero-terminated in `size` bytes. */
void plat_error_text(int error, char *text, size_t size);

#endif
