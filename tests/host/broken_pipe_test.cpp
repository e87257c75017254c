// A host whose standard output is a pipe whose reader has gone: the writer
// thread's console writes fail, the host lives on, and the log file still
// gets every line; a forked child, which writes on its own thread, lives on
// too.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

constexpr int kRecords = 300;

}  // namespace

TEST(BrokenPipe, ConsoleFailsHostLivesFileGetsEveryLine) {
    TempDir dir;
    // The host's own disposition: the default, which ends a process.
    signal(SIGPIPE, SIG_DFL);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(ends[1], STDOUT_FILENO), 0);
    close(ends[1]);
    close(ends[0]);  // the reader is gone

    vqlog_init("pipe.log");
    for (int seq = 0; seq < kRecords; seq++) {
        log_lines::emit(0, seq, 24 + static_cast<size_t>(seq % 300));
        if (seq % 2 == 1) vqlog_waitLogOutput();
    }
    vqlog_waitLogOutput();
    dup2(saved, STDOUT_FILENO);
    close(saved);

    log_lines::report r = log_lines::check(log_chain::read_chain("pipe.log"), 1);
    EXPECT_TRUE(r.ends_whole);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    EXPECT_EQ(log_lines::missing(r, kRecords), 0);
}

namespace {

// What a forked child's host does with SIGPIPE before its first record.
enum class host_pipe_signal { Default, Blocked, BlockedAndPending };

struct child_case {
    const char *what;
    host_pipe_signal host;
};

void PrintTo(const child_case &c, std::ostream *out) { *out << c.what; }

bool pipe_signal_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
}

// Far longer than the child's one record needs.
constexpr unsigned kChildSeconds = 30;

// The child's exit codes.
constexpr int kChildWell = 0;
constexpr int kOwnSignalLeft = 3;
constexpr int kHostSignalTaken = 4;

// In the child: standard output becomes a pipe whose reader has gone, the
// host's SIGPIPE set-up is made, and one record is written, synchronously
// on this thread since the child has no writer.
[[noreturn]] void log_in_child(host_pipe_signal host) {
    alarm(kChildSeconds);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(2);
    close(ends[0]);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);
    if (host != host_pipe_signal::Default) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    }
    if (host == host_pipe_signal::BlockedAndPending) raise(SIGPIPE);
    vqlog_output(3, "child", nullptr, nullptr, -1, "child line");
    vqlog_waitLogOutput();
    if (host == host_pipe_signal::Blocked && pipe_signal_pending()) _exit(kOwnSignalLeft);
    if (host == host_pipe_signal::BlockedAndPending && !pipe_signal_pending()) _exit(kHostSignalTaken);
    _exit(kChildWell);
}

class ForkedChild : public ::testing::TestWithParam<child_case> {};

}  // namespace

// The child's console write fails on the broken pipe: it raises no SIGPIPE
// that reaches the child, and takes back only the one it raised itself.
TEST_P(ForkedChild, BrokenPipeRaisesNoSignal) {
    TempDir dir;
    vqlog_init("child.log");
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) log_in_child(GetParam().host);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kChildWell);
    EXPECT_NE(read_file("child.log").find("child line\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Host, ForkedChild,
    ::testing::Values(child_case{"SignalNotBlocked", host_pipe_signal::Default},
                      child_case{"SignalBlocked", host_pipe_signal::Blocked},
                      child_case{"HostSignalPending", host_pipe_signal::BlockedAndPending}),
    [](const ::testing::TestParamInfo<child_case> &info) { return info.param.what; });
