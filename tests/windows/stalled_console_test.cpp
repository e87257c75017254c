// The host of stalled_host.c with its standard output a pipe that is never
// read: at every ending the process ends by itself and the log file has
// every line, although the console took only what the pipe holds.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <windows.h>

#include "numbered_lines.h"
#include "temp_dir.h"

namespace {

// Runs the host with its standard output the write end of a pipe that is
// read only after the host has ended; false when it has not ended within a
// minute.
bool run_stalled(const std::string &args, DWORD *status) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 4096)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write_end;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" STALLED_HOST_PATH "\" " + args;
    PROCESS_INFORMATION process = {};
    bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                                  &process);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return false;
    }
    bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return ended;
}



}  // namespace

TEST(StalledConsole, EveryEndingLeavesEveryLineInTheFile) {
    const int kLines = 20000;
    for (const char *ending : {"wait", "return", "exit_thread"}) {
        SCOPED_TRACE(ending);
        TempDir dir;
        DWORD status = 0;
        ASSERT_TRUE(run_stalled(std::to_string(kLines) + " " + ending, &status)) << "the host hung";
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(lines_in_order(log_chain::read_chain("end.log"), kLines), kLines);
    }
}
