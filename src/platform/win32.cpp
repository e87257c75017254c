// The Win32 platform: clock, identity, console and files on 64-bit Windows.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <windows.h>

void plat_get_local_time(plat_local_time *now) {
    SYSTEMTIME local;
    GetLocalTime(&local);
    now->year = local.wYear;
    now->month = local.wMonth;
    now->day_of_week = local.wDayOfWeek;
    now->day = local.wDay;
    now->hour = local.wHour;
    now->minute = local.wMinute;
    now->second = local.wSecond;
    now->milliseconds = local.wMilliseconds;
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
