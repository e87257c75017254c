// A host that forks after start-up, run in a scratch directory: the child's
// lines are written and its wait returns, and a fork while another parent
// thread logs leaves the child's first record free of the parent's locks.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "log_chain.h"
#include "temp_dir.h"


namespace {



int run_fork_host(const char *scenario) {
    std::string command = std::string("\"" FORK_HOST_PATH "\" ") + scenario + " >stdout.txt 2>stderr.txt";
    return system(command.c_str());
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

}  // namespace

TEST(Fork, ChildLogsAndItsWaitReturns) {
    TempDir dir;
    ASSERT_EQ(run_fork_host("child_logs"), 0) << read_file("stderr.txt");
    std::string file = log_chain::read_chain("fork.log");
    for (const char *line : {"child 0 line 0\n", "child 0 line 1\n", "child 0 line 2\n",
                             "parent before fork\n", "parent after fork\n"}) {
        EXPECT_EQ(count_of(file, line), 1u) << line;
    }
    // The parent's line queued before the fork is written once, by the parent.
    EXPECT_EQ(count_of(read_file("stdout.txt"), "parent before fork\n"), 1u);
}

TEST(Fork, ForkWhileAnotherThreadLogsNeverDeadlocksTheChild) {
    TempDir dir;
    ASSERT_EQ(run_fork_host("fork_while_logging"), 0) << read_file("stderr.txt");
    // A parent thread that logs without pause fills several numbered files.
    std::string file = log_chain::read_chain("fork.log");
    for (int n = 0; n < 20; n++) {
        std::string line = "child " + std::to_string(n) + " line 0\n";
        EXPECT_EQ(count_of(file, line), 1u) << line;
    }
}
