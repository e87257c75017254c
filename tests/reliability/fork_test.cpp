// A host that forks after start-up, run in a scratch directory: the child's
// lines are written and its wait returns, and a fork while another parent
// thread logs leaves the child's first record free of the parent's locks.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "log_chain.h"
#include "temp_dir.h"


namespace {



int run_fork_host(const char *scenario, const char *environment = "") {
    std::string command =
        std::string(environment) + " \"" FORK_HOST_PATH "\" " + scenario + " >stdout.txt 2>stderr.txt";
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

// Six children forked at once each log 3,000 records while a parent thread
// logs as many, into a file of 16 KiB: parent and children rotate the same
// chain at the same moments. No rotation may lose another's file: every
// record is in the chain once.
TEST(Fork, ParentAndChildrenRotatingTogetherLoseNoFile) {
    constexpr int kWriters = 7, kLines = 3000, kFiles = 200;  // the parent is writer 6
    TempDir dir;
    ASSERT_EQ(run_fork_host("rotate_together", "VQLOG_ROTATE_SIZE=16K VQLOG_ROTATE_FILES=200 VQLOG_CONSOLE=off"), 0)
        << read_file("stderr.txt");
    std::istringstream chain(log_chain::read_chain("fork.log", kFiles));
    std::vector<int> seen(kWriters * kLines);
    for (std::string line; std::getline(chain, line);) {
        int writer = -1, number = -1;
        size_t at = line.rfind("child ");
        if (at != std::string::npos && sscanf(line.c_str() + at, "child %d line %d", &writer, &number) != 2) continue;
        at = at == std::string::npos ? line.rfind("parent line ") : at;
        if (at == std::string::npos) continue;
        if (writer < 0 && sscanf(line.c_str() + at, "parent line %d", &number) == 1) writer = kWriters - 1;
        if (writer >= 0 && writer < kWriters && number >= 0 && number < kLines) seen[writer * kLines + number]++;
    }
    int missing = 0, twice = 0;
    std::string first;
    for (size_t k = 0; k < seen.size(); k++) {
        if (seen[k] == 1) continue;
        (seen[k] == 0 ? missing : twice)++;
        if (first.empty()) first = "writer " + std::to_string(k / kLines) + " line " + std::to_string(k % kLines);
    }
    EXPECT_EQ(missing + twice, 0) << missing << " records missing, " << twice << " more than once; first: " << first;
}
