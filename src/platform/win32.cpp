// The Win32 platform: clock, identity, console and files on 64-bit Windows.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <windows.h>

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
static const uint64_t TICKS_PER_SECOND = 10000000;
static const uint64_t TICKS_PER_MINUTE = 60 * TICKS_PER_SECOND;
static const uint64_t TICKS_1601_TO_1970 = 116444736000000000ull;

static uint64_t ticks_of(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void plat_get_clock(int64_t *seconds, uint16_t *milliseconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t since_1970 = ticks_of(now) - TICKS_1601_TO_1970;
    *seconds = static_cast<int64_t>(since_1970 / TICKS_PER_SECOND);
    *milliseconds = static_cast<uint16_t>(since_1970 % TICKS_PER_SECOND / 10000);
}

// The zone in force now, with its daylight saving rules for that date: what
// GetLocalTime would show at that second.
void plat_local_time_of(int64_t seconds, plat_local_time *local) {
    uint64_t ticks = static_cast<uint64_t>(seconds) * TICKS_PER_SECOND + TICKS_1601_TO_1970;
    FILETIME utc_file = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc;
    SYSTEMTIME here;
    if (!FileTimeToSystemTime(&utc_file, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) {
        here = SYSTEMTIME{};
    }
    local->year = here.wYear;
    local->month = here.wMonth;
    local->day_of_week = here.wDayOfWeek;
    local->day = here.wDay;
    local->hour = here.wHour;
    local->minute = here.wMinute;
    local->second = here.wSecond;
    local->milliseconds = 0;
}

// The offset of local time from UTC, in whole minutes: it changes with the
// zone and at daylight saving changes. Asking the zone itself is costly;
// the two clocks are read one after the other, and the rounding to minutes
// absorbs the time between the readings.
uint64_t plat_time_zone_id(void) {
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    SYSTEMTIME here;
    GetLocalTime(&here);
    FILETIME here_file;
    SystemTimeToFileTime(&here, &here_file);
    int64_t offset = static_cast<int64_t>(ticks_of(here_file) - ticks_of(utc));
    int64_t half_minute = static_cast<int64_t>(TICKS_PER_MINUTE / 2);
    return static_cast<uint64_t>((offset + (offset >= 0 ? half_minute : -half_minute)) /
                                 static_cast<int64_t>(TICKS_PER_MINUTE));
}

uint32_t plat_process_id(void) { return GetCurrentProcessId(); }

uint32_t plat_thread_id(void) { return GetCurrentThreadId(); }

// The bytes "%.*s" would print, in one call on the stream. The compiler's
// printf family writes a stream one character at a time, which on an
// unbuffered stdout is one system call per byte. Standard output keeps the
// mode the host gave it: in the default text mode the C runtime writes each
// "\n" as "\r\n".
void plat_console_write(const char *text, int size) {
    if (size <= 0) return;
    fwrite(text, 1, strnlen(text, static_cast<size_t>(size)), stdout);
}

// The handle may be renamed and replaced while open (FILE_SHARE_DELETE), as
// rotation does with the current log file, and is not inherited by child
// processes. Binary mode: the file holds exactly the bytes written, and its
// size is theirs.
FILE *plat_file_open_append(const char *path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "a+b");
    if (stream == nullptr) _close(fd);  // closes the handle too
    return stream;
}

int plat_file_descriptor(FILE *stream) { return _fileno(stream); }

bool plat_file_size_by_descriptor(int fd, uint64_t *size) {
    if (fd < 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER bytes;
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &bytes)) return false;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

bool plat_file_size_by_name(const char *path, uint64_t *size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// The C runtime's rename replaces no existing file; MoveFileEx does, and
// moves a file that is open with delete sharing.
int plat_file_rename(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

void plat_file_sync(FILE *stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle != INVALID_HANDLE_VALUE) FlushFileBuffers(handle);
}

// Pinned, the module stays loaded until the process ends, whatever number of
// FreeLibrary calls the host makes.
void plat_pin_library(void) {
    HMODULE self;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&plat_pin_library), &self);
}
