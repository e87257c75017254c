// The Win32 platform: clock, identity, console and files on 64-bit Windows.
#include "platform.h"

#include "clock_source.h"
#include "process_end.h"
#include "semaphore_sleep.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <windows.h>

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
static const uint64_t TICKS_PER_SECOND = 10000000;
static const uint64_t TICKS_PER_MINUTE = 60 * TICKS_PER_SECOND;
static const uint64_t TICKS_1601_TO_1970 = 116444736000000000ull;

static uint64_t ticks_of(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

typedef void(WINAPI *system_time_reader)(LPFILETIME);

// The precise system time where Windows has it (8 and later). The plain
// one moves once per timer tick, up to 15.6 ms: a stamp read from it could
// show a millisecond long past.
static system_time_reader precise_system_time(void) {
    system_time_reader precise = reinterpret_cast<system_time_reader>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    return precise != nullptr ? precise : GetSystemTimeAsFileTime;
}

int64_t plat_real_clock_ns(void) {
    static const system_time_reader read_system_time = precise_system_time();
    FILETIME now;
    read_system_time(&now);
    return static_cast<int64_t>(ticks_of(now) - TICKS_1601_TO_1970) * 100;
}

// The performance counter runs at one rate on every processor and is read
// the same on all of them: that is what Windows promises of it.
bool plat_counter_invariant(void) {
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
}

uint64_t plat_counter(void) {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart);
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
void plat_console_write(plat_console_stream stream, const char *text, int size) {
    if (size <= 0) return;
    FILE *to = stream == PLAT_CONSOLE_STDERR ? stderr : stdout;
    fwrite(text, 1, strnlen(text, static_cast<size_t>(size)), to);
}

void plat_report_line(const char *line) {
    plat_console_write(PLAT_CONSOLE_STDERR, line, static_cast<int>(strlen(line)));
}

// Longest path the wide file calls are given, terminator included.
#define WIDE_PATH_LEN 4096

// Read from the process's own environment block in UTF-16 and given back in
// UTF-8, so that a path in any script reaches the file calls whole; the C
// runtime's getenv would give it in the ANSI code page. A value longer than
// the wide buffer is not read: its length is told as its count of UTF-16
// units (its length in bytes when it is ASCII), or `size` when more. A value
// that does not fit is not given at all.
bool plat_env_get(const char *name, char *value, size_t size, size_t *length) {
    wchar_t wide_name_text[64];
    wchar_t wide[WIDE_PATH_LEN + 1];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name_text, 64) == 0) return false;
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(wide_name_text, wide, WIDE_PATH_LEN + 1);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (got > WIDE_PATH_LEN) {
        if (size > 0) value[0] = '\0';
        *length = got - 1 > size ? got - 1 : size;
        return true;
    }
    wide[got] = L'\0';
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    *length = needed > 0 ? static_cast<size_t>(needed) - 1 : 0;
    if (size == 0) return true;
    if (*length < size) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, value, static_cast<int>(size), nullptr, nullptr);
    } else {
        value[0] = '\0';
    }
    return true;
}

// A name in UTF-8 as the wide text the file calls take; bytes that are not
// valid UTF-8 are read in the ANSI code page, as the "A" calls would.
static bool wide_name(const char *name, wchar_t *wide) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, WIDE_PATH_LEN) > 0) {
        return true;
    }
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, WIDE_PATH_LEN) > 0;
}

// The absolute path is kept in UTF-8, so a name read in the ANSI code page
// reaches the same file through every later call.
bool plat_file_absolute_path(const char *name, char *path, size_t size) {
    wchar_t wide[WIDE_PATH_LEN];
    wchar_t full[WIDE_PATH_LEN];
    if (!wide_name(name, wide)) return false;
    DWORD len = GetFullPathNameW(wide, WIDE_PATH_LEN, full, nullptr);
    if (len == 0 || len >= WIDE_PATH_LEN) return false;
    return WideCharToMultiByte(CP_UTF8, 0, full, -1, path, static_cast<int>(size), nullptr, nullptr) > 0;
}

static HANDLE handle_of(plat_file file) { return reinterpret_cast<HANDLE>(file); }

// The handle may be renamed and replaced while open (FILE_SHARE_DELETE), as
// rotation does with the current log file, and is not inherited by child
// processes. It is the kernel's own handle, with no C runtime descriptor: the
// runtime's standard streams can never reach it.
plat_file plat_file_open_append(const char *path) {
    wchar_t wide[WIDE_PATH_LEN];
    if (!wide_name(path, wide)) return PLAT_FILE_NONE;
    HANDLE handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return PLAT_FILE_NONE;
    return reinterpret_cast<plat_file>(handle);
}

void plat_file_close(plat_file file) { CloseHandle(handle_of(file)); }

// An offset of all ones writes at the end of the file, whoever else has
// written to it: the handle appends as one opened for appending only would,
// and can still be cut down.
size_t plat_file_write(plat_file file, const char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at_end = {};
        at_end.Offset = 0xFFFFFFFF;
        at_end.OffsetHigh = 0xFFFFFFFF;
        DWORD part = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), data + done, part, &written, &at_end) || written == 0) break;
        done += written;
    }
    return done;
}

bool plat_file_truncate(plat_file file, uint64_t size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool plat_file_size(plat_file file, uint64_t *size) {
    LARGE_INTEGER bytes;
    if (file == PLAT_FILE_NONE || !GetFileSizeEx(handle_of(file), &bytes)) return false;
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

bool plat_file_size_by_name(const char *path, uint64_t *size) {
    wchar_t wide[WIDE_PATH_LEN];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!wide_name(path, wide) || !GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) {
        return false;
    }
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

static bool id_of_handle(HANDLE handle, plat_file_id *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

static bool delete_pending(HANDLE handle) {
    FILE_STANDARD_INFO info;
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

bool plat_file_id_of(plat_file file, plat_file_id *id) {
    return file != PLAT_FILE_NONE && id_of_handle(handle_of(file), id);
}

// Windows has no query of a file's identity by name: the name is opened
// without access to the data, which disturbs no other user of the file.
bool plat_file_id_by_name(const char *path, plat_file_id *id) {
    wchar_t wide[WIDE_PATH_LEN];
    if (!wide_name(path, wide)) return false;
    HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool known = !delete_pending(handle) && id_of_handle(handle, id);
    CloseHandle(handle);
    return known;
}

bool plat_file_removed(plat_file file) { return file != PLAT_FILE_NONE && delete_pending(handle_of(file)); }

// The C runtime's rename replaces no existing file; MoveFileEx does, and
// moves a file that is open with delete sharing.
int plat_file_rename(const char *from, const char *to) {
    wchar_t wide_from[WIDE_PATH_LEN];
    wchar_t wide_to[WIDE_PATH_LEN];
    if (!wide_name(from, wide_from) || !wide_name(to, wide_to)) return -1;
    return MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

void plat_file_sync(plat_file file) { FlushFileBuffers(handle_of(file)); }

// Processes share a chain where a host forks, which Windows hosts do not;
// two hosts given one log name are not supported there, and no hold is
// taken.
bool plat_file_hold_by_name(const char *, uint32_t, plat_file *held) {
    *held = PLAT_FILE_NONE;
    return true;
}

void plat_file_release_hold(plat_file) {}

bool plat_file_read_at(plat_file file, uint64_t offset, char *buf, size_t size) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return file != PLAT_FILE_NONE &&
           ReadFile(handle_of(file), buf, static_cast<DWORD>(size), &read, &at) && read == size;
}

// Pinned, the module stays loaded until the process ends, whatever number of
// FreeLibrary calls the host makes.
void plat_pin_library(void) {
    HMODULE self;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&plat_pin_library), &self);
}

void plat_sleep_ms(int ms) { win32_wait_ms(nullptr, ms); }

// A handle of the calling thread that stays valid after the thread ends:
// a detached winpthreads thread has none of its own to ask about.
uintptr_t plat_thread_self_handle(void) {
    HANDLE own = nullptr;
    HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, GetCurrentThread(), process, &own, SYNCHRONIZE, FALSE, 0) ||
        own == nullptr) {
        return 1;
    }
    return reinterpret_cast<uintptr_t>(own);
}

uint64_t plat_monotonic_ms(void) { return GetTickCount64(); }



// Fiber-local storage calls its callback as a thread ends, for threads the
// host made with CreateThread too; a thread ended by TerminateThread runs
// no callback.
static DWORD exit_index = FLS_OUT_OF_INDEXES;
static void (*exit_handler)(void *);

static VOID NTAPI run_exit_handler(PVOID value) {
    if (value != nullptr && exit_handler != nullptr) exit_handler(value);
}

bool plat_thread_exit_handler(void (*handler)(void *value)) {
    exit_handler = handler;
    exit_index = FlsAlloc(run_exit_handler);
    return exit_index != FLS_OUT_OF_INDEXES;
}

void plat_thread_exit_arm(void *value) {
    if (exit_index != FLS_OUT_OF_INDEXES) FlsSetValue(exit_index, value);
}

// True once the process has begun to end: ExitProcess has ended every other
// thread, though Wine does not signal their handles before the DLLs' detach.
static bool process_ending(void);

bool plat_others_gone(void) { return process_ending(); }

static bool process_ending(void) {
    typedef BOOLEAN(WINAPI * shutdown_query)(void);
    static shutdown_query query = reinterpret_cast<shutdown_query>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress")));
    return query != nullptr && query();
}

bool plat_thread_ended(const plat_thread *thread) {
    if (process_ending()) return true;
    uintptr_t handle = thread->handle.load(std::memory_order_acquire);
    return handle > 1 && WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
}

static void (*crash_handler)(void);
static LPTOP_LEVEL_EXCEPTION_FILTER outer_filter;

static void run_crash_handler(void) {
    static LONG handling;
    if (InterlockedExchange(&handling, 1) == 0 && crash_handler != nullptr) crash_handler();
}

// The filter it replaced decides what happens next.
static LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS *info) {
    run_crash_handler();
    return outer_filter != nullptr ? outer_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

static void on_abort(int sig) {
    run_crash_handler();
    signal(sig, SIG_DFL);
    raise(sig);
}

void plat_on_crash(void (*handler)(void)) {
    crash_handler = handler;
    outer_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    void (*current)(int) = signal(SIGABRT, on_abort);
    if (current != SIG_DFL) signal(SIGABRT, current);
}

int plat_at_fork(void (*)(void), void (*)(void), void (*)(void)) { return 0; }

// A process detach with a non-null `reserved` is the process ending: the
// system has already ended every other thread. A detach by FreeLibrary
// (null) leaves the threads running and does nothing here.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) plat_run_process_end_handlers(true);
    return TRUE;
}

int plat_last_error(void) { return static_cast<int>(GetLastError()); }

// The system's message in UTF-8, without the line end (CR LF) and the blanks
// that end it; a line end inside it becomes a blank.
void plat_error_text(int error, char *text, size_t size) {
    if (size == 0) return;
    wchar_t wide[512];
    DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, wide, sizeof wide / sizeof wide[0], nullptr);
    while (len > 0 && (wide[len - 1] == L'\r' || wide[len - 1] == L'\n' || wide[len - 1] == L' ')) len--;
    wide[len] = L'\0';
    for (DWORD i = 0; i < len; i++) {
        if (wide[i] == L'\r' || wide[i] == L'\n') wide[i] = L' ';
    }
    if (len == 0 || WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, static_cast<int>(size), nullptr, nullptr) == 0) {
        snprintf(text, size, "error %d", error);
    }
}
