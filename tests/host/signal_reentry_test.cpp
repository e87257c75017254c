// A host whose signal handler logs: while one thread emits records, another
// keeps signalling it, so the handler often runs inside that thread's own
// output path. Its records there are dropped; nothing deadlocks, and every
// record of the thread itself arrives. The thread waits for the ring to
// drain after every two records, and the handler emits at most a few records
// in between, so the ring never overflows.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "temp_dir.h"

namespace {

constexpr int kRecords = 400;
constexpr int kHandlerRecords = kRecords * 8;
constexpr int kHandlerBudget = 8;
constexpr int kDeadlineSeconds = 20;

// The handler's messages, made beforehand: a handler must not allocate.
std::vector<std::string> handler_messages;
std::atomic<int> handler_seq;
// Handler records still allowed before the thread's next wait.
std::atomic<int> handler_budget;
// The thread is inside a record: the signals are sent only then.
std::atomic<bool> emitting;

void handler(int) {
    int seq = handler_seq.load(std::memory_order_relaxed);
    if (seq >= kHandlerRecords || handler_budget.load(std::memory_order_relaxed) <= 0) return;
    handler_budget.fetch_sub(1, std::memory_order_relaxed);
    handler_seq.store(seq + 1, std::memory_order_relaxed);
    vqlog_output(ELOG_LVL_INFO, "st", __FILE__, __func__, __LINE__, "%s",
                 handler_messages[static_cast<size_t>(seq)].c_str());
}

// A deadlock ends the process with a message instead of hanging the suite.
void watchdog(const std::atomic<bool> &done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    while (!done.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            fprintf(stderr, "deadlock: the logging thread is stuck\n");
            _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

TEST(SignalReentry, HandlerRecordsNeverDeadlockTheirThread) {
    TempDir dir;
    for (int seq = 0; seq < kHandlerRecords; seq++) {
        handler_messages.push_back(log_lines::message(1, seq, 40));
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    std::atomic<bool> done{false};
    std::thread guard(watchdog, std::cref(done));
    {
        log_lines::stdout_capture capture("console.txt");
        vqlog_init("sig.log");
        // The host's first record, before any handler runs: the C library
        // sets up its time zone data (and allocates) on the first local time.
        log_lines::emit(2, 0, 30);
        std::atomic<bool> logging{true};
        std::thread logger([&] {
            for (int seq = 0; seq < kRecords; seq++) {
                emitting = true;
                log_lines::emit(0, seq, 24 + static_cast<size_t>(seq % 100));
                emitting = false;
                if (seq % 2 == 1) {
                    vqlog_waitLogOutput();
                    handler_budget = kHandlerBudget;
                }
            }
            logging = false;
        });
        pthread_t target = logger.native_handle();
        handler_budget = kHandlerBudget;
        while (logging.load()) {
            if (emitting.load()) pthread_kill(target, SIGUSR1);
            std::this_thread::yield();
        }
        logger.join();
        vqlog_waitLogOutput();
    }
    done = true;
    guard.join();
    signal(SIGUSR1, SIG_DFL);

    std::string console = read_file("console.txt");
    EXPECT_EQ(console, read_file("sig.log"));
    log_lines::report r = log_lines::check(console, 3);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    EXPECT_EQ(kRecords - static_cast<int>(r.seqs[0].size()), 0) << "records of the thread lost";
    // The handler ran, and outside the output path its records came out.
    EXPECT_GT(handler_seq.load(), 0);
    EXPECT_GT(r.seqs[1].size(), 0u);
}
