// The writer against storage that is slow or hangs, over the fake platform's
// log file in memory: an overload loses lines but tells every one, with few
// notices; a fork never waits for the storage; a wait gives up on a writer
// that makes no progress, and writes itself when the writer never ran.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "fake_platform.h"
#include "queue/thread_queue.h"

namespace {

constexpr int kThreads = 8;

void record(int thread, int seq) {
    vqlog_output(ELOG_LVL_INFO, "t", nullptr, nullptr, -1, "T%d S%d %s", thread, seq,
                 "................................................................");
}

struct file_report {
    int lines = 0;
    int notices = 0;
    long told = 0;
    int bad = 0;
    std::vector<int> per_thread = std::vector<int>(kThreads);
    int out_of_order = 0;
};

file_report read_back(const std::string &text) {
    static const std::regex line("I\\[03-07 14:05:09\\.042 tid:0078\\] t     T(\\d) S(\\d+) \\.{64}");
    static const std::regex notice(
        "W\\[03-07 14:05:09\\.042 tid:0078\\] elog  (\\d+) lines dropped \\(output queue full\\)");
    file_report r;
    std::vector<int> last(kThreads, -1);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string one = text.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(one, m, notice)) {
            r.notices++;
            r.told += std::stol(m[1]);
        } else if (std::regex_match(one, m, line)) {
            int thread = std::stoi(m[1]);
            int seq = std::stoi(m[2]);
            r.lines++;
            r.per_thread[static_cast<size_t>(thread)]++;
            if (seq <= last[static_cast<size_t>(thread)]) r.out_of_order++;
            last[static_cast<size_t>(thread)] = seq;
        } else {
            r.bad++;
        }
    }
    if (start != text.size()) r.bad++;
    return r;
}

// Whether `done` holds within `seconds`.
template <typename Done>
bool soon(Done done, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class WriterFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform::set_memory_file(true);
        alarm(120);  // a deadlock ends the test instead of hanging it
    }
};

}  // namespace

// Eight threads flat out for a second against a disk of 2 MB/s: the queue
// overflows again and again, and lines are dropped, whole; every dropped
// line is counted in a notice, and the notices are at most 1 % of the file's
// lines.
TEST_F(WriterFaults, OverloadTellsEveryLostLineWithFewNotices) {
    fake_platform::set_file_ns_per_byte(500);
    tq_producers_budget.most.store(1u << 20);  // overflows within the second, even when producers are slow
    vqlog_init("x.log");
    std::vector<int> sent(kThreads);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, end, &sent] {
            int seq = 0;
            while (std::chrono::steady_clock::now() < end) record(t, seq++);
            sent[static_cast<size_t>(t)] = seq;
        });
    }
    for (std::thread &thread : threads) thread.join();
    fake_platform::set_file_ns_per_byte(0);
    vqlog_waitLogOutput();
    file_report r = read_back(fake_platform::memory_file());
    long total = 0;
    for (int n : sent) total += n;
    EXPECT_EQ(r.bad, 0);
    EXPECT_EQ(r.out_of_order, 0);
    EXPECT_GT(r.told, 0) << "the queue never overflowed";
    EXPECT_EQ(r.lines + r.told, total);
    EXPECT_LE(r.notices * 100, r.lines) << r.notices << " notices among " << r.lines << " lines";
}

// The writer hangs inside a file write. A fork returns all the same, and the
// child, whose storage works, logs and waits; the parent's wait gives up on
// the writer once it has made no progress for a while; once the storage
// comes back, the line is written.
TEST_F(WriterFaults, ForkAndWaitNeverWaitForHungStorage) {
    vqlog_init("x.log");
    fake_platform::hold_file_writes(true);
    record(0, 0);
    vqlog_flush();
    ASSERT_TRUE(soon([] { return fake_platform::file_writes_held() == 1; })) << "the writer never wrote";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        fake_platform::hold_file_writes(false);
        record(1, 0);
        vqlog_waitLogOutput();
        _exit(read_back(fake_platform::memory_file()).per_thread[1] == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    auto start = std::chrono::steady_clock::now();
    vqlog_waitLogOutput();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_EQ(read_back(fake_platform::memory_file()).lines, 0);

    fake_platform::hold_file_writes(false);
    vqlog_waitLogOutput();
    EXPECT_EQ(read_back(fake_platform::memory_file()).per_thread[0], 1);
}

// A writer that has not begun to run (its thread started while the system
// holds the loader lock) never blocks a wait: the wait writes the queued
// lines on its own thread.
TEST_F(WriterFaults, WaitBeforeTheWriterRanWritesItself) {
    fake_platform::hold_new_threads(true);
    vqlog_init("x.log");
    record(0, 0);
    record(0, 1);
    vqlog_waitLogOutput();
    EXPECT_EQ(read_back(fake_platform::memory_file()).per_thread[0], 2);
    fake_platform::hold_new_threads(false);
    record(0, 2);
    vqlog_waitLogOutput();
    file_report r = read_back(fake_platform::memory_file());
    EXPECT_EQ(r.per_thread[0], 3);
    EXPECT_EQ(r.out_of_order, 0);
}
