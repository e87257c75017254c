// A logging child is killed with SIGKILL at a random moment; what its log
// file holds must be whole lines, and of each thread's records a prefix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "log_lines.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 4;
constexpr int kKills = 6;

// Returns the child's pid, or -1 when fork fails, which the caller's ASSERT_GT stops on. The child
// itself never returns from here: it either becomes the logger or exits.
pid_t start_child(void) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(KILL_CHILD_PATH, KILL_CHILD_PATH, std::to_string(kThreads).c_str(), (char *)nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and the normal exit then fails the WIFSIGNALED check with status
        // 32512 (127 * 256).
        _exit(127);
    }
    return pid;
}

}  // namespace

TEST(Kill, LogFileHoldsWholeLinesAndAPrefixOfEachThread) {
    uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int total_lines = 0;
    for (int kill_no = 0; kill_no < kKills; kill_no++) {
        TempDir dir;
        int delay_ms = std::uniform_int_distribution<int>(50, 600)(rng);
        SCOPED_TRACE("kill " + std::to_string(kill_no) + " after " + std::to_string(delay_ms) + " ms");
        pid_t pid = start_child();
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        // SIGKILL can't be caught, so no handler or exit-time flush runs in the child.
        kill(pid, SIGKILL);
        int status = 0;
        // Once the child is reaped, none of its threads can still write, so the log read below is
        // final.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed, status " << status;

        log_lines::report r = log_lines::check(log_lines::read_chain("k.log", 10), kThreads);
        EXPECT_TRUE(r.ends_whole);
        EXPECT_EQ(r.bad, 0) << r.first_problem;
        EXPECT_EQ(r.duplicates, 0) << r.first_problem;
        EXPECT_TRUE(log_lines::each_thread_a_prefix(r)) << r.first_problem;
        total_lines += r.lines;
    }
    // Checked over the sum, since an early kill may leave one log empty.
    EXPECT_GT(total_lines, 0) << "no child wrote anything before it was killed";
    fprintf(stderr, "kill: %d children killed, %d whole lines in their files, none mangled\n", kKills,
            total_lines);
}
