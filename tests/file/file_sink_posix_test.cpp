// What the log file sink owes a POSIX host beyond its bytes: child processes
// do not inherit the log file, and a host started with standard streams
// closed never finds its console output in the log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VQLOGAPI.h"
#include "plugins/file/elog_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The descriptors of this process that are open on `path`.
std::vector<int> descriptors_of(const fs::path &path) {
    std::vector<int> found;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == path) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

// Closes standard descriptors as a host started without them has them, and
// gives them back on destruction.
class closed_streams {
public:
    explicit closed_streams(std::vector<int> fds) : fds_(std::move(fds)) {
        // The copies sit above the standard three, so none refills them.
        for (int fd : fds_) saved_.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 10));
        for (int fd : fds_) close(fd);
    }
    ~closed_streams() { restore(); }
    void restore() {
        for (size_t i = 0; i < saved_.size(); i++) {
            dup2(saved_[i], fds_[i]);
            close(saved_[i]);
        }
        saved_.clear();
    }

private:
    std::vector<int> fds_;
    std::vector<int> saved_;
};

}  // namespace

TEST(FileSinkPosix, LogFileIsClosedOnExec) {
    TempDir dir;
    elog_file_init("app.log");
    std::vector<int> fds = descriptors_of(fs::absolute("app.log"));
    ASSERT_EQ(fds.size(), 1u) << "log file not open";
    EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
}

// Each set of closed standard descriptors, in a process of its own.
class ClosedStandardStreams : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(ClosedStandardStreams, LogFileTakesNoneOfThem) {
    TempDir dir;
    std::vector<int> fds;
    {
        closed_streams closed(GetParam());
        elog_file_init("app.log");
        fds = descriptors_of(fs::absolute("app.log"));
    }
    ASSERT_EQ(fds.size(), 1u) << "log file not open";
    EXPECT_GT(fds[0], 2);
    EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardStreams,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1}, std::vector<int>{2},
                                           std::vector<int>{0, 1, 2}),
                         [](const ::testing::TestParamInfo<std::vector<int>> &info) {
                             std::string name = "Fd";
                             for (int fd : info.param) name += std::to_string(fd);
                             return name;
                         });

// The whole library in a host whose standard output is closed: the console
// writes fail, and the log file gets each line once.
TEST(FileSinkPosix, HostWithoutStandardOutputGetsEachLineOnce) {
    TempDir dir;
    {
        closed_streams closed({1});
        vqlog_init("app.log");
        for (int n = 0; n < 3; n++) vqlog_output(3, "host", nullptr, nullptr, -1, "line %d", n);
        vqlog_waitLogOutput();
    }
    std::string text = read_file("app.log");
    for (int n = 0; n < 3; n++) {
        std::string line = "line " + std::to_string(n) + "\n";
        size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "written twice: " << text;
    }
}
