// The crashing host (tests/host/crash_host.c) under Windows: an access
// violation, a divide by zero and abort() each leave every queued line in
// the file, and the process still ends with its crash.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "temp_dir.h"
#include "test_files.h"

namespace {

// Runs the host, its console off; its exit code, or STILL_ACTIVE when it
// did not end within a minute.
DWORD run_crashing(const char *how) {
    SetEnvironmentVariableA("VQLOG_CONSOLE", "off");
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    std::string command = std::string("\"" CRASH_HOST_PATH "\" ") + how;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        return STILL_ACTIVE;
    }
    DWORD status = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

TEST(Crash, QueuedLinesReachTheFileAndTheHostEndsWithItsCrash) {
    for (const char *how : {"null", "divide", "abort"}) {
        SCOPED_TRACE(how);
        for (int run = 0; run < 5; run++) {
            TempDir dir;
            DWORD status = run_crashing(how);
            EXPECT_NE(status, 0u);
            EXPECT_NE(status, static_cast<DWORD>(STILL_ACTIVE));
            ASSERT_EQ(test_files::lines_holding("crash.log", "record "), 101) << "run " << run;
        }
    }
}

}  // namespace
