// The run-time exports where POSIX gives the test what it needs: another
// process that holds the log file, so that each rotation waits for it and
// the writer cannot keep up however loaded the machine is, and the
// environment, to switch the console off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "VQLOGAPI.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

void without_console(const char *file) {
    setenv("VQLOG_CONSOLE", "off", 1);
    if (file != nullptr) setenv("VQLOG_FILE", file, 1);
}

// A child process that holds a record lock over the whole file, as another
// process rotating the same chain does, until it is let go. Made before the
// library starts, so that the child forks a process of one thread.
class file_holder {
public:
    explicit file_holder(const char *path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) hold(path, ready[1]);
        close(ready[1]);
        char byte = 0;
        held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~file_holder() { let_go(); }
    bool held() const { return held_; }
    void let_go() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    [[noreturn]] static void hold(const char *path, int ready) {
        int fd = open(path, O_RDWR | O_CREAT, 0600);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_SETLKW, &lock) == 0 && write(ready, "x", 1) == 1) {
            for (;;) pause();
        }
        _exit(1);
    }
    pid_t pid_ = -1;
    bool held_ = false;
};

// About 2 MB: with a refused rotation a second per 64 KiB, more than half a
// minute of the writer's time.
constexpr int kLines = 20000;

std::string line_message(int i) { return "line " + std::to_string(i) + " " + std::string(60, 'x'); }

TEST(RuntimeWaitHeld, ReturnsOneWhileTheFileCannotKeepUpAndZeroOnceItHas) {
    TempDir dir;
    // Each rotation past 64 KiB waits a second for the holder, then gives
    // up and writes on: the lines need many seconds to reach the file.
    file_holder holder("held.log");
    ASSERT_TRUE(holder.held());
    without_console(nullptr);
    setenv("VQLOG_ROTATE_SIZE", "64K", 1);
    setenv("VQLOG_ROTATE_FILES", "100", 1);
    vqlog_init("held.log");
    // The writer thread has started once a wait has seen a line through and
    // it has had time to run: a wait writes the lines itself only while the
    // writer has never run.
    ELOG_I("%s", "start");
    vqlog_waitLogOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < kLines; i++) ELOG_I("%s", line_message(i).c_str());
    for (unsigned ms : {0u, 1u, 200u}) EXPECT_EQ(vqlog_waitLogOutputFor(ms), 1) << ms << " ms";
    holder.let_go();
    EXPECT_EQ(vqlog_waitLogOutputFor(120000), 0);
    // Every line is in the chain, whole and in order, once the wait said so.
    std::istringstream in(log_chain::read_chain("held.log", 100));
    std::string start;
    ASSERT_TRUE(std::getline(in, start));
    int next = 0;
    for (std::string line; std::getline(in, line); next++) {
        std::string message = line_message(next);
        ASSERT_GE(line.size(), message.size()) << line;
        ASSERT_EQ(line.substr(line.size() - message.size()), message);
    }
    EXPECT_EQ(next, kLines);
}

// With the console off, the stage that calls the hook still runs.
struct counted {
    std::mutex mutex;
    std::string last;
    int lines = 0;
};

void count_line(void *ctx, int, const char *, const char *line, size_t len) {
    counted &seen = *static_cast<counted *>(ctx);
    std::lock_guard<std::mutex> hold(seen.mutex);
    seen.last.assign(line, len);
    seen.lines++;
}

TEST(RuntimeHookNoConsole, SeesEveryLineWithTheConsoleOff) {
    TempDir dir;
    without_console(nullptr);
    vqlog_init("quiet.log");
    counted seen;
    vqlog_setLineHook(count_line, &seen);
    for (int i = 0; i < 1000; i++) ELOG_I("line %d", i);
    vqlog_waitLogOutput();
    for (int i = 0; i < 2000; i++) {
        {
            std::lock_guard<std::mutex> hold(seen.mutex);
            if (seen.lines >= 1000) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vqlog_setLineHook(nullptr, nullptr);
    EXPECT_EQ(seen.lines, 1000);
    EXPECT_NE(seen.last.find("line 999"), std::string::npos) << seen.last;
}

}  // namespace
