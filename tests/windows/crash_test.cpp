// The crashing host (tests/host/crash_host.c) under Windows: an access
// violation, a divide by zero and abort() each leave every queued line in
// the file, and the process still ends with its crash.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "run_program.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

// Runs the host, its console off; its exit code, or STILL_ACTIVE when it
// could not start (99 when it hung for a minute).
DWORD run_crashing(const char *how) {
    SetEnvironmentVariableA("VQLOG_CONSOLE", "off");
    return run_program(std::string("\"" CRASH_HOST_PATH "\" ") + how, 60000);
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
