// The POSIX platform: clock, identity, console and files on Linux.
#include "platform.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

void plat_get_local_time(plat_local_time *now) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    now->year = static_cast<uint16_t>(local.tm_year + 1900);
    now->month = static_cast<uint16_t>(local.tm_mon + 1);
    now->day_of_week = static_cast<uint16_t>(local.tm_wday);
    now->day = static_cast<uint16_t>(local.tm_mday);
    now->hour = static_cast<uint16_t>(local.tm_hour);
    now->minute = static_cast<uint16_t>(local.tm_min);
    now->second = static_cast<uint16_t>(local.tm_sec);
    now->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

uint32_t plat_process_id(void) { return static_cast<uint32_t>(getpid()); }

uint32_t plat_thread_id(void) { return static_cast<uint32_t>(syscall(SYS_gettid)); }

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
