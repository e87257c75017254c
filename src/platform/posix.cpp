// The POSIX platform: clock, identity, console and files on Linux.
#include "platform.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

void plat_get_clock(int64_t *seconds, uint16_t *milliseconds) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = static_cast<int64_t>(ts.tv_sec);
    *milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

void plat_local_time_of(int64_t seconds, plat_local_time *local) {
    time_t when = static_cast<time_t>(seconds);
    tm broken;
    localtime_r(&when, &broken);
    local->year = static_cast<uint16_t>(broken.tm_year + 1900);
    local->month = static_cast<uint16_t>(broken.tm_mon + 1);
    local->day_of_week = static_cast<uint16_t>(broken.tm_wday);
    local->day = static_cast<uint16_t>(broken.tm_mday);
    local->hour = static_cast<uint16_t>(broken.tm_hour);
    local->minute = static_cast<uint16_t>(broken.tm_min);
    local->second = static_cast<uint16_t>(broken.tm_sec);
    local->milliseconds = 0;
}

// localtime_r works with the zone that the last tzset() loaded, and tzset()
// rewrites these four: a new zone shows in its names or offsets.
uint64_t plat_time_zone_id(void) {
    uint64_t id = reinterpret_cast<uintptr_t>(tzname[0]);
    id = id * 31 + reinterpret_cast<uintptr_t>(tzname[1]);
    id = id * 31 + static_cast<uint64_t>(timezone);
    return id * 31 + static_cast<uint64_t>(daylight);
}

// getpid and gettid are system calls, hundreds of nanoseconds each on a
// virtual machine: each identifier is asked once (0: not yet) and asked
// again in a child after fork, whose only thread is the one that forked.
static std::atomic<uint32_t> process_id;
static thread_local uint32_t thread_id;

static void forget_ids_in_child(void) {
    process_id.store(0, std::memory_order_relaxed);
    thread_id = 0;
}

static void watch_forks(void) {
    static const int registered = pthread_atfork(nullptr, nullptr, forget_ids_in_child);
    (void)registered;
}

uint32_t plat_process_id(void) {
    uint32_t id = process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        watch_forks();
        id = static_cast<uint32_t>(getpid());
        process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint32_t plat_thread_id(void) {
    if (thread_id == 0) {
        watch_forks();
        thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    }
    return thread_id;
}

void plat_console_write(const char *text, int size) { printf("%.*s", size, text); }

// "e": the descriptor is close-on-exec, so child processes of the host do not
// inherit the log file.
// Unbuffered: each write goes to the file at once, and exit() finds no
// buffer to flush while the writer thread may still be writing.
FILE *plat_file_open_append(const char *path) {
    FILE *stream = fopen(path, "a+e");
    if (stream != nullptr) setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

int plat_file_descriptor(FILE *stream) { return fileno(stream); }

bool plat_file_size_by_descriptor(int fd, uint64_t *size) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool plat_file_size_by_name(const char *path, uint64_t *size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

int plat_file_rename(const char *from, const char *to) { return rename(from, to); }

void plat_file_sync(FILE *stream) { fdatasync(fileno(stream)); }

bool plat_file_write_descriptor(int fd, const char *data, size_t size) {
    while (size != 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool plat_file_read_at(int fd, uint64_t offset, char *buf, size_t size) {
    return pread(fd, buf, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

void plat_file_sync_descriptor(int fd) {
    if (fd >= 0) fdatasync(fd);
}

void plat_sleep_ms(int ms) {
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// A Linux thread ends only with its process: there is nothing to ask.
uintptr_t plat_thread_handle_of(pthread_t) { return 1; }

bool plat_thread_ended(const plat_thread *) { return false; }

int plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    return pthread_atfork(prepare, parent, child);
}

static void (*process_end_handler)(bool);

static void run_process_end_handler(void) { process_end_handler(false); }

// atexit from a shared object also runs when the object is unloaded.
void plat_at_process_end(void (*handler)(bool others_gone)) {
    process_end_handler = handler;
    atexit(run_process_end_handler);
}
