// What the log file sink owes a POSIX host beyond its bytes: child processes
// do not inherit the log file, and a host started with standard streams
// closed never finds its console output in the log file, and a full file
// system leaves whole lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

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

namespace {

bool write_text(const char *path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// This process gets a mount namespace of its own (and, without root, a user
// namespace that makes it root there), with a tmpfs of `size` at `dir`.
bool mount_private_tmpfs(const char *dir, const char *size) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        write_text("/proc/self/setgroups", "deny");
        if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tmpfs", dir, "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// Line n of the test: 100 bytes, written as pieces of 70 and 30 as the
// writer splits long lines.
std::string test_line(int n) {
    char head[16];
    snprintf(head, sizeof head, "line %05d ", n);
    return head + std::string(99 - strlen(head), 'x') + "\n";
}

void write_test_lines(int first, int last) {
    for (int n = first; n <= last; n++) {
        std::string line = test_line(n);
        elog_file_write(line.data(), 70);
        elog_file_write(line.data() + 70, line.size() - 70);
    }
}

}  // namespace

// A tmpfs of four pages, half of it taken by another file: the log fills
// the rest part-way through a line. What is in the file is whole lines, and
// once the other file is gone the lines go on, whole, after them.
TEST(FileSinkPosix, FullFileSystemLeavesWholeLines) {
    TempDir dir;
    fs::create_directory("small");
    if (!mount_private_tmpfs("small", "16k")) GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_TRUE(write_text("small/filler", std::string(8192, 'f')));
    elog_file_init("small/app.log");
    write_test_lines(0, 199);
    fs::remove("small/filler");
    write_test_lines(200, 209);

    std::string text = read_file("small/app.log");
    umount("small");
    size_t kept = text.size() / 100 - 10;
    ASSERT_GT(kept, 0u) << "nothing fitted";
    ASSERT_LT(kept, 200u) << "the file system never filled";
    std::string expected;
    for (size_t n = 0; n < kept; n++) expected += test_line(static_cast<int>(n));
    for (int n = 200; n <= 209; n++) expected += test_line(n);
    EXPECT_EQ(text, expected);
}
