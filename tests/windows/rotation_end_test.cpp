// A process that ends while its log file rotates: the host of
// stalled_host.c logs 100,000 lines with a 64 KiB limit and ends without a
// wait. Every line is in the chain once and in order, the file is under its
// name and no file is left waiting under the rotation's temporary name.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <windows.h>

#include "numbered_lines.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

// Runs the host with the console off, its file rotating at 64 KiB into up
// to 1,000 numbered files; its exit code (99 when it hung for two minutes).
DWORD run_rotating(const std::string &args) {
    SetEnvironmentVariableA("VQLOG_CONSOLE", "off");
    SetEnvironmentVariableA("VQLOG_ROTATE_SIZE", "64K");
    SetEnvironmentVariableA("VQLOG_ROTATE_FILES", "1000");
    DWORD status = run_program("\"" STALLED_HOST_PATH "\" " + args, 120000);
    SetEnvironmentVariableA("VQLOG_ROTATE_SIZE", nullptr);
    SetEnvironmentVariableA("VQLOG_ROTATE_FILES", nullptr);
    return status;
}

// Wine ends the other threads while the process detach runs; one ended
// inside a call to Wine's own server leaves that channel broken, and the
// process then dies with Wine's "client error" and exit code 1 (seen here
// in about one run in twenty). Such a run says nothing of the library and
// is run again, a few times at most.
DWORD run_past_wine_client_errors(const std::string &args) {
    DWORD status = 1;
    for (int attempt = 0; attempt < 5 && status == 1; attempt++) {
        DeleteFileA("end.log");
        DeleteFileA("end.log.rotating");
        for (int n = 0; n < 1000; n++) DeleteFileA(("end.log." + std::to_string(n)).c_str());
        status = run_rotating(args);
    }
    return status;
}

size_t lines_of(const std::string &text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

TEST(RotationAtTheEnd, EveryLineOnceAndTheFileUnderItsName) {
    const int kLines = 100000;
    for (const char *ending : {"return", "exit_thread"}) {
        for (int run = 0; run < 3; run++) {
            SCOPED_TRACE(std::string(ending) + " run " + std::to_string(run));
            TempDir dir;
            ASSERT_EQ(run_past_wine_client_errors(std::to_string(kLines) + " " + ending), 0u);
            std::string chain = log_chain::read_chain("end.log", 1000);
            EXPECT_EQ(lines_in_order(chain, kLines), kLines);
            EXPECT_EQ(lines_of(chain), static_cast<size_t>(kLines)) << "a line written twice, or a stray line";
            EXPECT_NE(GetFileAttributesA("end.log"), INVALID_FILE_ATTRIBUTES) << "no file under the name";
            EXPECT_EQ(GetFileAttributesA("end.log.rotating"), INVALID_FILE_ATTRIBUTES) << "a file left waiting";
        }
    }
}

}  // namespace
