// The fake platform of the unit tests: fixed stamps, console output captured
// in memory, a log file that keeps nothing, and a mutex whose holder count
// can be read.
#ifndef FAKE_PLATFORM_H
#define FAKE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake_platform {

// Process 56, thread 78, 7 March 14:05:09.042 until changed. A time that
// differs in more than its milliseconds starts a new clock second.
void set_local_time(const plat_local_time &now);
// The same clock second shown under another time zone.
void change_time_zone(const plat_local_time &now);
// How often a clock second has been turned into local time.
int local_time_conversions();
void set_process_id(uint32_t pid);
void set_thread_id(uint32_t tid);

// Everything written to the console (either stream) so far, and the number
// of writes.
std::string console();
int console_writes();
void clear_console();

// The lines the library reported about itself (plat_report_line), which
// the fake keeps apart from the console.
std::string reports();

// Whether the port's mutex (the one made with plat_mutex_init) is held now
// (by any thread), and how often it has been taken so far.
bool mutex_held();
int mutex_locks();

// Runs `interruption` on the locking thread at the two moments of a mutex
// call where a signal handler that takes the mutex again would deadlock:
// once the mutex is taken, before the lock call returns, and inside the
// unlock call, before the mutex is let go. Not nested: a mutex call made by
// the interruption runs none. Null (the default) runs nothing. A thread that
// takes a mutex it already holds is reported and the process aborted.
void set_mutex_interruption(void (*interruption)());

// Runs `interruption` on the calling thread each time the thread's
// identifier is asked, where a record builds its line outside the output
// lock, as a signal handler would interrupt it there. Not nested. Null (the
// default) runs nothing.
void set_thread_id_interruption(void (*interruption)());

// One console write as the port made it: where its bytes came from, the
// count it was given, its text (up to a zero byte), whether the port's
// mutex was held meanwhile and the stream. Cleared with the console.
struct console_write {
    const char *data;
    int size;
    std::string text;
    bool mutex_held;
    plat_console_stream stream;
};
std::vector<console_write> console_write_log();

// A log file in memory: while on, every open succeeds and writes append to
// the one text; while off, the log file opens and keeps nothing. A write
// first waits while writes are held (storage that hangs), and then takes
// `ns_per_byte` for its bytes (a slow disk).
void set_memory_file(bool on);
std::string memory_file();
void hold_file_writes(bool held);
int file_writes_held();
void set_file_ns_per_byte(int ns);

// While held, a thread the library starts does not begin to run (as under a
// system loader lock) until it is let go.
void hold_new_threads(bool held);


// The environment that plat_env_get reads, empty at start.
void set_env(const std::string &name, const std::string &value);
void clear_env();

}  // namespace fake_platform

#endif
