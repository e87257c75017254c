// Runs a test's host program to its end, under Windows.
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <string>

#include <windows.h>

// Runs `command` (the program's quoted path and its arguments) with the
// test's standard handles; its exit code, or STILL_ACTIVE when it could not
// start. A program that has not ended after `timeout_ms` is ended with 99.
inline DWORD run_program(std::string command, DWORD timeout_ms) {
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        return STILL_ACTIVE;
    }
    if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

#endif
