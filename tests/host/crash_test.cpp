// A host that crashes right after its records (crash_host.c): the queue
// reaches the file before the process dies, and the process dies of its
// own signal, so the exit status and the core dump are the host's.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "VQLOGAPI.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

// A sanitizer takes the fatal signals for itself before the library starts:
// the library then leaves them to it, as to any host's handler.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer holds the fatal signals"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// Runs the host in the working directory, with no core file and the console
// off; its wait status.
int run_host(const char *how, const char *crash_setting) {
    pid_t child = fork();
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        setenv("VQLOG_CONSOLE", "off", 1);
        if (crash_setting != nullptr) setenv("VQLOG_CRASH", crash_setting, 1);
        execl(CRASH_HOST_PATH, CRASH_HOST_PATH, how, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

struct crash_case {
    const char *how;
    int signal;
};

class Crash : public ::testing::TestWithParam<crash_case> {};

TEST_P(Crash, QueuedLinesReachTheFileAndTheHostDiesOfItsSignal) {
    SKIP_UNDER_SANITIZERS();
    for (int run = 0; run < 10; run++) {
        TempDir dir;
        int status = run_host(GetParam().how, nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), GetParam().signal);
        ASSERT_EQ(test_files::lines_holding("crash.log", "record "), 101) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Crash,
                         ::testing::Values(crash_case{"abort", SIGABRT}, crash_case{"null", SIGSEGV},
                                           crash_case{"divide", SIGFPE}),
                         [](const ::testing::TestParamInfo<crash_case> &p) { return std::string(p.param.how); });

// VQLOG_CRASH=off installs nothing: the host still dies of its signal.
TEST(Crash, SwitchedOffLeavesTheSignalsAlone) {
    TempDir dir;
    int status = run_host("abort", "off");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

void hosts_own(int) {}

// A host's own handler, installed before start-up, is never replaced; a
// signal left at its default gets the library's.
TEST(Crash, HostsOwnHandlerIsKept) {
    SKIP_UNDER_SANITIZERS();
    struct sigaction mine = {};
    mine.sa_handler = hosts_own;
    ASSERT_EQ(sigaction(SIGSEGV, &mine, nullptr), 0);
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    TempDir dir;
    setenv("VQLOG_CONSOLE", "off", 1);
    vqlog_init("own.log");
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, hosts_own);
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    vqlog_waitLogOutput();
}

}  // namespace
