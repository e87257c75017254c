// The POSIX platform: clock, identity, console and files on Linux.
#include "platform.h"

#include <atomic>

#include <dlfcn.h>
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
FILE *plat_file_open_append(const char *path) { return fopen(path, "a+e"); }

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

// A second reference to the already loaded library, with RTLD_NODELETE: the
// host's dlclose then leaves it mapped. The reference is never dropped.
void plat_pin_library(void) {
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&plat_pin_library), &self) == 0 || self.dli_fname == nullptr) {
        return;
    }
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
