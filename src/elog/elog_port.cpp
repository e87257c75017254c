#include "elog_port.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/progress_wait.h"
#include "plugins/file/elog_file.h"

static plat_mutex output_mutex;
static elog_console console_choice = ELOG_CONSOLE_STDOUT;

// The time text "MM-DD HH:MM:SS.mmm", each thread's own, since records are
// stamped without a lock. Its first 15 characters are made once per clock
// second (and again when the time zone changes); each call writes only the
// milliseconds. A field too wide for its two (or three) places takes the
// full "%02d" formatting, so the text is always what it gives.
#define TIME_TEXT_SECOND_LEN 15
struct time_text_cache {
    plat_local_time local_time;
    char text[24];
    size_t len;
    bool second_made;
    bool second_in_digits;
    int64_t second;
    uint64_t zone;
};
static thread_local time_text_cache time_here;

// A decimal identifier stamp, made again only when the identifier changes.
// It holds any 32-bit identifier in full: Linux's thread numbers reach
// 4194304 and Windows' pass 99999, and a cut one names another thread.
struct id_text {
    bool made;
    uint32_t id;
    size_t len;
    char text[sizeof("tid:-2147483648")];
};
// Records build their headers outside the output lock, so each thread keeps
// its own texts: its own thread's, and the process's (another after a fork).
static thread_local id_text pid_text;
static thread_local id_text tid_text;

// Pins the library, creates the output mutex, then starts the log file sink
// with the name. The writer thread that start-up goes on to create runs the
// library's code until the process ends, so a host's unload must leave it.
//
// The process identifier and the clock are asked here, on the start-up's
// thread, so that the platform's first-call set-up (a fork handler on Linux;
// the clock's choice of counter) is over before records ask for them: a fork
// while another thread was still inside that set-up would leave it
// unfinished in the child.
int elog_port_init(const char *name) {
    plat_pin_library();
    plat_process_id();
    elog_port_time_stamp();
    plat_mutex_init(&output_mutex);
    elog_file_init(name);
    return 0;
}

// The file before the console: a console that blocks (a pipe whose reader
// stalls) never keeps a piece from the file.
void elog_port_output(const char *log, size_t size) {
    elog_port_output_file(log, size);
    elog_port_output_console(log, size);
    elog_port_output_sync();
}

void elog_port_output_file(const char *log, size_t size) { elog_file_write(log, size); }

void elog_port_set_console(elog_console console) { console_choice = console; }

// A console line ends at its own first zero byte, as "%s" would print it:
// the rest of that line is left out, its line feed and the lines after it
// are printed. Without a zero byte the piece goes out in one write, an
// empty one too.
void elog_port_output_console(const char *log, size_t size) {
    if (console_choice == ELOG_CONSOLE_OFF) return;
    plat_console_stream stream =
        console_choice == ELOG_CONSOLE_STDERR ? PLAT_CONSOLE_STDERR : PLAT_CONSOLE_STDOUT;
    for (;;) {
        const char *zero = static_cast<const char *>(memchr(log, '\0', size));
        size_t kept = zero == nullptr ? size : static_cast<size_t>(zero - log);
        if (zero == nullptr || kept != 0) plat_console_write(stream, log, static_cast<int>(kept));
        if (zero == nullptr) return;
        const char *line_end = static_cast<const char *>(memchr(zero, '\n', size - kept));
        if (line_end == nullptr) return;
        size -= static_cast<size_t>(line_end - log);
        log = line_end;
    }
}

void elog_port_output_sync(void) { elog_file_sync(); }

bool elog_port_console_enabled(void) { return console_choice != ELOG_CONSOLE_OFF; }

void elog_port_output_file_direct(const char *log, size_t size) { elog_file_write_direct(log, size); }

void elog_port_output_sync_direct(void) { elog_file_sync_direct(); }

uint64_t elog_port_output_file_pieces(void) { return elog_file_chunks_taken(); }

size_t elog_port_output_file_done(uint64_t piece, size_t size) { return elog_file_chunk_done(piece, size); }

// Once the system has ended every other thread (a Windows process detach,
// where a plugin may still log), one of them may have been ended inside the
// output lock: the lock is then waited for briefly and given up, since no
// other thread is left to use what it guards.
#define LOCK_AT_END_MS 100
static thread_local bool output_lock_given_up;

void elog_port_output_lock(void) {
    if (plat_mutex_trylock(&output_mutex)) return;
    if (!plat_others_gone()) {
        plat_mutex_lock(&output_mutex);
        return;
    }
    progress_wait_result got = wait_while_progress([] { return plat_mutex_trylock(&output_mutex); },
                                                   [] { return uint64_t{0}; }, [] { plat_sleep_ms(1); },
                                                   LOCK_AT_END_MS, UINT64_MAX);
    output_lock_given_up = got != PROGRESS_DONE;
}

void elog_port_output_unlock(void) {
    if (output_lock_given_up) {
        output_lock_given_up = false;
        return;
    }
    plat_mutex_unlock(&output_mutex);
}

// Writes `value` as exactly `digits` decimal digits.
static void put_digits(char *at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; i--) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

static bool second_fits_digits(const plat_local_time &t) {
    return t.month <= 99 && t.day <= 99 && t.hour <= 99 && t.minute <= 99 && t.second <= 99;
}

static void format_time_text(time_text_cache &cache) {
    const plat_local_time &t = cache.local_time;
    int made = snprintf(cache.text, sizeof cache.text, "%02d-%02d %02d:%02d:%02d.%03d", t.month, t.day, t.hour,
                        t.minute, t.second, t.milliseconds);
    cache.len = made < 0 ? 0 : made >= static_cast<int>(sizeof cache.text) ? sizeof cache.text - 1
                                                                           : static_cast<size_t>(made);
}

static void make_second_text(time_text_cache &cache, int64_t second, uint64_t zone) {
    plat_local_time_of(second, &cache.local_time);
    cache.second = second;
    cache.zone = zone;
    cache.second_made = true;
    cache.second_in_digits = second_fits_digits(cache.local_time);
    if (!cache.second_in_digits) return;
    static const char layout[TIME_TEXT_SECOND_LEN + 1] = "00-00 00:00:00.";
    const plat_local_time &t = cache.local_time;
    memcpy(cache.text, layout, TIME_TEXT_SECOND_LEN);
    put_digits(cache.text, t.month, 2);
    put_digits(cache.text + 3, t.day, 2);
    put_digits(cache.text + 6, t.hour, 2);
    put_digits(cache.text + 9, t.minute, 2);
    put_digits(cache.text + 12, t.second, 2);
}

elog_stamp elog_port_time_stamp(void) {
    int64_t second = 0;
    uint16_t milliseconds = 0;
    int64_t ns = plat_get_clock(&second, &milliseconds);
    uint64_t zone = plat_time_zone_id();
    time_text_cache &cache = time_here;
    if (!cache.second_made || second != cache.second || zone != cache.zone) {
        make_second_text(cache, second, zone);
    }
    cache.local_time.milliseconds = milliseconds;
    if (cache.second_in_digits && milliseconds <= 999) {
        put_digits(cache.text + TIME_TEXT_SECOND_LEN, milliseconds, 3);
        cache.text[ELOG_TIME_TEXT_LEN] = '\0';
        cache.len = ELOG_TIME_TEXT_LEN;
    } else {
        format_time_text(cache);
    }
    return {cache.text, cache.len, static_cast<uint64_t>(ns)};
}

const char *elog_port_get_time(void) { return elog_port_time_stamp().text; }

// The text always fits: its buffer holds any 32-bit identifier.
static elog_stamp id_text_of(id_text &stamp, const char *format, uint32_t id) {
    if (!stamp.made || stamp.id != id) {
        int made = snprintf(stamp.text, sizeof stamp.text, format,
                            static_cast<long>(static_cast<int32_t>(id)));
        stamp.len = made < 0 ? 0 : static_cast<size_t>(made);
        stamp.id = id;
        stamp.made = true;
    }
    return {stamp.text, stamp.len, 0};
}

elog_stamp elog_port_pid_stamp(void) { return id_text_of(pid_text, "pid:%04ld", plat_process_id()); }

elog_stamp elog_port_tid_stamp(void) { return id_text_of(tid_text, "tid:%04ld", plat_thread_id()); }

const char *elog_port_get_pid_info(void) { return elog_port_pid_stamp().text; }

const char *elog_port_get_tid_info(void) { return elog_port_tid_stamp().text; }
