// A host whose standard output is a pipe whose reader has gone: the writer
// thread's console writes fail, the host lives on, and the log file still
// gets every line.
#include <gtest/gtest.h>

#include <signal.h>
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
