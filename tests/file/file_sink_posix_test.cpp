// What the log file sink owes a POSIX host beyond its bytes: child processes
// do not inherit the log file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugins/file/elog_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(FileSinkPosix, LogFileIsClosedOnExec) {
    TempDir dir;
    elog_file_init("app.log");
    const fs::path log_path = fs::absolute("app.log");
    int flags = -1;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == log_path) {
            flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        }
    }
    ASSERT_NE(flags, -1) << "log file not open";
    EXPECT_TRUE(flags & FD_CLOEXEC);
}
