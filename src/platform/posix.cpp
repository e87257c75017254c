// The POSIX platform: clock, identity, console and files on Linux.
#include "platform.h"

#include "clock_source.h"
#include "process_end.h"

#include <atomic>
#include <initializer_list>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

int64_t plat_real_clock_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#if defined(__x86_64__)
// Whether the kernel keeps its own time with the time-stamp counter: it does
// so only once it has found the counter synchronised across the processors,
// and it stops when its watchdog sees the counter go astray.
static bool kernel_clock_is_tsc(void) {
    int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                  O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[16] = {};
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n == 4 && memcmp(name, "tsc\n", 4) == 0;
}

// The invariant time-stamp counter: CPUID leaf 0x80000007, bit 8 of EDX.
static bool cpu_has_invariant_tsc(void) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007) return false;
    if (__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 8)) != 0;
}

bool plat_counter_invariant(void) { return cpu_has_invariant_tsc() && kernel_clock_is_tsc(); }

uint64_t plat_counter(void) { return __rdtsc(); }
#else
bool plat_counter_invariant(void) { return false; }

uint64_t plat_counter(void) { return 0; }
#endif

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

// A write to a pipe whose reader has gone raises SIGPIPE on the writing
// thread, and a host thread (a forked child writes on its own) would die of
// it. The signal is blocked for the write; one that the write raised is
// taken back before the thread's mask is restored, one that the host already
// had pending is left for the host.
void plat_console_write(plat_console_stream stream, const char *text, int size) {
    sigset_t pipe_only;
    sigset_t saved;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    // Unblocked, a pending SIGPIPE would have been taken before the call
    // returned: only a thread that already blocks it can have one.
    sigset_t pending;
    bool host_pending = sigismember(&saved, SIGPIPE) && sigpending(&pending) == 0 &&
                        sigismember(&pending, SIGPIPE);
    FILE *console = stream == PLAT_CONSOLE_STDERR ? stderr : stdout;
    if (fprintf(console, "%.*s", size, text) < 0 && errno == EPIPE && !host_pending) {
        timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void plat_report_line(const char *line) {
    plat_console_write(PLAT_CONSOLE_STDERR, line, static_cast<int>(strlen(line)));
}

bool plat_env_get(const char *name, char *value, size_t size, size_t *length) {
    const char *found = getenv(name);
    if (found == nullptr) return false;
    *length = strlen(found);
    if (size > 0) snprintf(value, size, "%s", found);
    return true;
}

bool plat_file_absolute_path(const char *name, char *path, size_t size) {
    size_t name_len = strlen(name);
    if (name[0] == '/') {
        if (name_len >= size) return false;
        memcpy(path, name, name_len + 1);
        return true;
    }
    if (getcwd(path, size) == nullptr) return false;
    size_t dir_len = strlen(path);
    if (dir_len + 1 + name_len >= size) return false;
    path[dir_len] = '/';
    memcpy(path + dir_len + 1, name, name_len + 1);
    return true;
}

// The lowest free descriptor is 0, 1 or 2 in a host started with a standard
// stream closed, and the console output would then go into the log file:
// such a descriptor is moved above 2. Non-blocking, so that a FIFO or a
// device under the name neither holds up the open nor, once full, a write:
// a write that would block takes what fits and reports the rest refused.
// Regular files ignore the flag.
// A descriptor above standard error, so that a host's printing to a closed
// standard stream never reaches the file; -1 when the open failed.
static int open_above_standard_streams(const char *path, int flags) {
    int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    return fd;
}

plat_file plat_file_open_append(const char *path) {
    int fd = open_above_standard_streams(path, O_RDWR | O_APPEND | O_CREAT);
    return fd < 0 ? PLAT_FILE_NONE : fd;
}

void plat_file_close(plat_file file) { close(static_cast<int>(file)); }

size_t plat_file_write(plat_file file, const char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(static_cast<int>(file), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool plat_file_truncate(plat_file file, uint64_t size) {
    return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool plat_file_size(plat_file file, uint64_t *size) {
    struct stat st;
    if (file < 0 || fstat(static_cast<int>(file), &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool plat_file_size_by_name(const char *path, uint64_t *size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

static void id_of_stat(const struct stat &st, plat_file_id *id) {
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
}

bool plat_file_id_of(plat_file file, plat_file_id *id) {
    struct stat st;
    if (file < 0 || fstat(static_cast<int>(file), &st) != 0) return false;
    id_of_stat(st, id);
    return true;
}

bool plat_file_id_by_name(const char *path, plat_file_id *id) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    id_of_stat(st, id);
    return true;
}

bool plat_file_removed(plat_file file) {
    struct stat st;
    return file >= 0 && fstat(static_cast<int>(file), &st) == 0 && st.st_nlink == 0;
}

int plat_file_rename(const char *from, const char *to) { return rename(from, to); }

void plat_file_sync(plat_file file) { fdatasync(static_cast<int>(file)); }

bool plat_file_read_at(plat_file file, uint64_t offset, char *buf, size_t size) {
    return pread(static_cast<int>(file), buf, size, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(size);
}

// The hold is a record lock on one byte far past any log's end. Record locks
// belong to a process: a forked child never inherits its parent's, and they
// go with the process that held them. A file renamed away while its lock was
// awaited is let go, and the file now under the name is held instead.
static const off_t kHoldByte = static_cast<off_t>(INT64_MAX - 1);

bool plat_file_hold_by_name(const char *path, uint32_t wait_ms, plat_file *held) {
    *held = PLAT_FILE_NONE;
    uint64_t give_up = plat_monotonic_ms() + wait_ms;
    for (;;) {
        int fd = open_above_standard_streams(path, O_RDWR);
        if (fd < 0) return true;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kHoldByte;
        lock.l_len = 1;
        int refusal = 0;
        while (fcntl(fd, F_SETLK, &lock) != 0) {
            refusal = errno;
            if ((refusal != EACCES && refusal != EAGAIN) || plat_monotonic_ms() >= give_up) break;
            refusal = 0;
            plat_sleep_ms(1);
        }
        if (refusal != 0) {
            close(fd);
            return refusal != EACCES && refusal != EAGAIN;
        }
        struct stat open_file, named;
        if (fstat(fd, &open_file) == 0 && stat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
            open_file.st_ino == named.st_ino) {
            *held = fd;
            return true;
        }
        close(fd);
    }
}

void plat_file_release_hold(plat_file held) {
    if (held != PLAT_FILE_NONE) close(static_cast<int>(held));
}

// A second reference to the already loaded library, with RTLD_NODELETE: the
// host's dlclose then leaves it mapped. The reference is never dropped.
void plat_pin_library(void) {
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&plat_pin_library), &self) == 0 || self.dli_fname == nullptr) {
        return;
    }
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void plat_sleep_ms(int ms) {
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

uint64_t plat_monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}


static pthread_key_t exit_key;
static bool exit_key_made;

bool plat_thread_exit_handler(void (*handler)(void *value)) {
    exit_key_made = pthread_key_create(&exit_key, handler) == 0;
    return exit_key_made;
}

void plat_thread_exit_arm(void *value) {
    if (exit_key_made) pthread_setspecific(exit_key, value);
}

// A Linux thread ends only with its process: there is nothing to ask.
uintptr_t plat_thread_self_handle(void) { return 1; }

bool plat_others_gone(void) { return false; }

bool plat_thread_ended(const plat_thread *) { return false; }

static void (*crash_handler)(void);

// The signal comes back at once: a fault repeats on return to its
// instruction, abort() and a raised signal are raised again here.
static void on_fatal_signal(int sig) {
    static std::atomic<bool> handling{false};
    if (!handling.exchange(true) && crash_handler != nullptr) crash_handler();
    signal(sig, SIG_DFL);
    raise(sig);
}

void plat_on_crash(void (*handler)(void)) {
    crash_handler = handler;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction ours = {};
        ours.sa_handler = on_fatal_signal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_NODEFER | SA_ONSTACK;
        sigaction(sig, &ours, nullptr);
    }
}

int plat_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    return pthread_atfork(prepare, parent, child);
}

// The library's own destructor: exit() runs it after the host's atexit
// handlers and static destructors, and after the ELF destructors of the
// program and of every library that uses this one. Pinned, the library is
// never unloaded before the process ends.
__attribute__((destructor)) static void run_process_end_handlers(void) { plat_run_process_end_handlers(false); }

int plat_last_error(void) { return errno; }

// strerror_r in either of its forms: the XSI one fills the buffer, the GNU
// one may give a text of its own.
[[maybe_unused]] static const char *error_text_of(int result, const char *buf) { return result == 0 ? buf : nullptr; }
[[maybe_unused]] static const char *error_text_of(const char *result, const char *) { return result; }

void plat_error_text(int error, char *text, size_t size) {
    if (size == 0) return;
    char buf[256] = "";
    const char *found = error_text_of(strerror_r(error, buf, sizeof buf), buf);
    if (found == nullptr || found[0] == '\0') {
        snprintf(text, size, "error %d", error);
    } else {
        snprintf(text, size, "%s", found);
    }
}
