// What the log file sink owes a POSIX host beyond its bytes: child processes
// do not inherit the log file, a host started with standard streams closed
// never finds its console output in the log file, a full file system leaves
// whole lines, an immutable numbered file costs no other one, and a forked
// child finds the sink usable whatever the parent's threads were doing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "VQLOGAPI.h"
#include "next_second.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"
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

namespace {

// Sets or clears a file's immutable flag; false where the file system or
// the process's privileges do not allow it.
bool set_immutable(const std::string &path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

// An immutable file for the life of the object, so that the temporary
// directory can be removed after it.
class immutable_file {
public:
    explicit immutable_file(std::string path) : path_(std::move(path)), made_(set_immutable(path_, true)) {}
    ~immutable_file() { release(); }
    bool made() const { return made_; }
    void release() {
        if (made_) set_immutable(path_, false);
        made_ = false;
    }

private:
    std::string path_;
    bool made_;
};

}  // namespace

// N.3 can be neither renamed nor replaced: every rotation tried stops there,
// and each numbered file keeps its marker; the lines stay in the current
// file. Once N.3 can move again, the next rotation moves the whole chain.
TEST(FileSinkPosix, ImmutableNumberedFileCostsNoOther) {
    TempDir dir;
    const std::string n = "app.log";
    for (int i = 0; i < 5; i++) write_file(n + "." + std::to_string(i), "marker " + std::to_string(i) + "\n");
    immutable_file held(n + ".3");
    if (!held.made()) GTEST_SKIP() << "no immutable files here";
    elog_file_init(n.c_str());
    configure_sink(n.c_str(), 4, ELOG_FILE_MAX_ROTATE);
    const std::string line = std::string(1023, 'i') + "\n";
    std::string lines;
    for (int i = 0; i < 200; i++) {
        elog_file_write(line.data(), line.size());
        lines += line;
    }
    held.release();
    EXPECT_EQ(read_file(n), lines);
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(read_file(n + "." + std::to_string(i)), "marker " + std::to_string(i) + "\n");
    EXPECT_EQ(read_file(n + ".5"), "marker 4\n");

    wait_for_next_second();  // past the back-off
    elog_file_write("next\n", 5);
    EXPECT_EQ(read_file(n), "next\n");
    EXPECT_EQ(read_file(n + ".0"), lines);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(read_file(n + "." + std::to_string(i + 1)), "marker " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(read_file(n + ".5"), "marker 4\n");
}

namespace {

// Holds the sink's lock on a thread of its own, as the writer does across a
// write and the forced write to storage, until released.
class sink_lock_holder {
public:
    sink_lock_holder() : thread_([this] { hold(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~sink_lock_holder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    void hold() {
        elog_file_port_lock();
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return release_; });
        elog_file_port_unlock();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool release_ = false;
    std::thread thread_;
};

// Ends a child that hangs; far longer than its one write needs.
constexpr unsigned kChildSeconds = 30;

}  // namespace

// A fork while another thread holds the sink's lock, and the open file moved
// away from the name meanwhile (as in the middle of a rotation): the child's
// write neither waits for the parent's thread nor goes to the moved file.
TEST(FileSinkPosix, ForkedChildWritesWhileAParentThreadHoldsTheSink) {
    TempDir dir;
    elog_file_init("app.log");
    elog_file_write("parent\n", 7);
    pid_t child;
    {
        sink_lock_holder holder;
        ASSERT_EQ(rename("app.log", "app.log.0"), 0);
        child = fork();
        if (child == 0) {
            alarm(kChildSeconds);
            elog_file_write("child\n", 6);
            elog_file_sync();
            _exit(0);
        }
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(read_file("app.log"), "child\n");
    EXPECT_EQ(read_file("app.log.0"), "parent\n");
}
