// The ways a host process ends, each run as a program of its own with its
// standard output a pipe: read, or never read (a stalled console).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "numbered_lines.h"
#include "temp_dir.h"

namespace {

struct ended {
    bool finished;  // ended by itself within the time allowed
    int status;     // as waitpid gives it
    std::string out;
};

// Runs the host with `args`. A host whose console is `stalled` writes into a
// pipe that is never read; it is read only after the host has ended.
ended run_host(const std::vector<std::string> &args, bool stalled) {
    int ends[2];
    if (pipe(ends) != 0) return {false, -1, ""};
    if (!stalled) fcntl(ends[0], F_SETFL, O_NONBLOCK);
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(ENDING_HOST_PATH));
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ENDING_HOST_PATH, argv.data());
        _exit(127);
    }
    close(ends[1]);
    ended result = {false, -1, ""};
    char buf[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &result.status, WNOHANG) == child) {
            result.finished = true;
            break;
        }
        for (ssize_t n; !stalled && (n = read(ends[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.finished) {
        kill(child, SIGKILL);
        waitpid(child, &result.status, 0);
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
    close(ends[0]);
    return result;
}

bool exited_well(const ended &e) { return e.finished && WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0; }

// How many numbered lines of `count` the text holds, twice-written ones
// twice.
int numbered_lines(const std::string &text, int count) {
    std::string mark = " of " + std::to_string(count) + " ";
    int found = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) found++;
    return found;
}



}  // namespace

// A host that blocks SIGTERM in its threads after start-up and takes it with
// sigwait gets it there: no thread of the library takes it.
TEST(Ending, SigwaitAfterStartUpTakesTheSignal) {
    TempDir dir;
    ended e = run_host({"sigwait"}, false);
    EXPECT_TRUE(exited_well(e)) << "status " << e.status;
}

// Records made while the process ends, after the host's main has returned,
// reach the file, in the order they were made: the library drains last.
TEST(Ending, RecordsMadeDuringTheProcessEndReachTheFileInOrder) {
    TempDir dir;
    ended e = run_host({"end_records"}, false);
    ASSERT_TRUE(exited_well(e)) << "status " << e.status;
    std::string file = read_file("end.log");
    size_t at = 0;
    for (const char *line : {"main returns", "atexit handler registered after start-up",
                             "atexit handler registered before start-up", "static destructor",
                             "ELF destructor"}) {
        size_t found = file.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " is missing or out of order in:\n" << file;
        if (found != std::string::npos) at = found;
    }
}

// With standard output a pipe that nobody reads, every way of ending leaves
// every line in the file, and the process ends by itself; the console got
// only what fitted before it stalled.
TEST(Ending, StalledConsoleLosesNoLineOfTheFileAtAnyEnding) {
    const int kLines = 30000;
    const struct {
        const char *ending;
        bool aborts;
    } endings[] = {{"wait", false},      {"return", false}, {"exit_thread", false},
                   {"quick_exit", false}, {"_exit", false},  {"abort", true}};
    for (const auto &c : endings) {
        SCOPED_TRACE(c.ending);
        TempDir dir;
        ended e = run_host({"lines", std::to_string(kLines), c.ending}, true);
        ASSERT_TRUE(e.finished) << "the host hung";
        if (c.aborts) {
            EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGABRT);
        } else {
            EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << "status " << e.status;
        }
        EXPECT_EQ(lines_in_order(log_chain::read_chain("end.log"), kLines), kLines);
        EXPECT_LT(lines_in_order(e.out, kLines), kLines) << "the console was not stalled";
    }
}

// The same endings with a console that is read: the console gets every
// line too, except where the process ends without a wait for it.
TEST(Ending, ReadConsoleGetsEveryLineAtANormalEnd) {
    const int kLines = 30000;
    for (const char *ending : {"wait", "return", "exit_thread"}) {
        SCOPED_TRACE(ending);
        TempDir dir;
        ended e = run_host({"lines", std::to_string(kLines), ending}, false);
        ASSERT_TRUE(exited_well(e)) << "status " << e.status;
        EXPECT_EQ(lines_in_order(log_chain::read_chain("end.log"), kLines), kLines);
        EXPECT_EQ(lines_in_order(e.out, kLines), kLines);
    }
}

// The process ends while its file rotates at a 64 KiB limit: every line is
// in the chain once and in order, the file is under its name and nothing is
// left under the rotation's temporary name.
TEST(Ending, EndWhileTheFileRotatesWritesEachLineOnce) {
    const int kLines = 100000;
    setenv("VQLOG_ROTATE_SIZE", "64K", 1);
    setenv("VQLOG_ROTATE_FILES", "1000", 1);
    setenv("VQLOG_CONSOLE", "off", 1);
    for (const char *ending : {"return", "exit_thread"}) {
        for (int run = 0; run < 3; run++) {
            SCOPED_TRACE(std::string(ending) + " run " + std::to_string(run));
            TempDir dir;
            ended e = run_host({"lines", std::to_string(kLines), ending}, false);
            ASSERT_TRUE(exited_well(e)) << "status " << e.status;
            std::string chain = log_chain::read_chain("end.log", 1000);
            EXPECT_EQ(lines_in_order(chain, kLines), kLines);
            EXPECT_EQ(numbered_lines(chain, kLines), kLines) << "a line written twice";
            EXPECT_EQ(access("end.log", F_OK), 0) << "no file under the name";
            EXPECT_NE(access("end.log.rotating", F_OK), 0) << "a file left waiting";
        }
    }
    unsetenv("VQLOG_ROTATE_SIZE");
    unsetenv("VQLOG_ROTATE_FILES");
    unsetenv("VQLOG_CONSOLE");
}

// A fork while another thread runs the start-up: the child never finds the
// start-up half made, and its own start-up and record go through.
TEST(Ending, ForkDuringAnotherThreadsStartUpLeavesTheChildUsable) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // ThreadSanitizer ends a forked child that starts threads; the
    // AddressSanitizer's allocator is not made safe across a fork, so a child
    // may find its lock held by a thread that is not there.
    GTEST_SKIP() << "a sanitizer's own state does not survive a fork during a start-up";
#endif
    for (int trial = 0; trial < 40; trial++) {
        TempDir dir;
        ended e = run_host({"fork_during_init"}, false);
        ASSERT_TRUE(exited_well(e)) << "trial " << trial << ", status " << e.status;
    }
}
