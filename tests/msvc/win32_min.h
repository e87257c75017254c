/*
 * The few kernel32 declarations the freestanding Microsoft-ABI test programs
 * use: no Windows SDK is at hand, so they are declared here, with the
 * types of the Windows headers in the LLP64 data model (DWORD and long are
 * 32 bits). kernel32.def lists the same names for the import library.
 */
#ifndef VQLOG_WIN32_MIN_H
#define VQLOG_WIN32_MIN_H

#include <stddef.h>

typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef void *HANDLE;
typedef void *HMODULE;
typedef DWORD (*LPTHREAD_START_ROUTINE)(void *argument);
typedef void (*FARPROC)(void);

#define INFINITE 0xFFFFFFFFul
#define WAIT_OBJECT_0 0ul
#define STD_ERROR_HANDLE ((DWORD)-12)
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

#define WINBASEAPI __declspec(dllimport)

WINBASEAPI HANDLE CreateThread(void *attributes, size_t stack_size, LPTHREAD_START_ROUTINE start,
                               void *argument, DWORD flags, DWORD *thread_id);
WINBASEAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WINBASEAPI BOOL CloseHandle(HANDLE handle);
WINBASEAPI __declspec(noreturn) void ExitProcess(UINT code);
WINBASEAPI char *GetCommandLineA(void);
WINBASEAPI HANDLE GetStdHandle(DWORD which);
WINBASEAPI BOOL WriteFile(HANDLE file, const void *bytes, DWORD size, DWORD *written,
                          void *overlapped);
WINBASEAPI HMODULE LoadLibraryA(const char *name);
WINBASEAPI HMODULE GetModuleHandleA(const char *name);
WINBASEAPI FARPROC GetProcAddress(HMODULE module, const char *name);
WINBASEAPI BOOL FreeLibrary(HMODULE module);
WINBASEAPI void Sleep(DWORD milliseconds);

#endif
