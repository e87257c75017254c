// A host whose signal handler logs: while one thread emits records, another
// keeps signalling it, so the handler often runs inside that thread's own
// output path. Nothing deadlocks; every record of the thread itself
// arrives; a handler's record is whole or absent, never cut; and a handler
// that runs while its thread is outside the library (the thread signals
// itself between records, so this case comes on any machine) gets its
// record written. How many signals land inside the library depends on the
// scheduler: on a small machine none may. The thread waits for the ring to
// drain after every two records, and the handler emits at most a few
// records in between, so the ring never overflows.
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
#include "log_chain.h"
#include "log_lines.h"
#include "temp_dir.h"

namespace {

constexpr int kRecords = 400;
constexpr int kHandlerRecords = kRecords * 8;
constexpr int kHandlerBudget = 8;
constexpr int kDeadlineSeconds = 20;

// The records' thread numbers in the checker: the logging thread, handler
// records made while it was inside the library, the host's first record,
// and handler records made while it was outside the library.
constexpr int kLogger = 0;
constexpr int kInside = 1;
constexpr int kFirst = 2;
constexpr int kOutside = 3;
constexpr int kKinds = 4;

// The handler's messages of each kind, made beforehand: a handler must not
// allocate.
std::vector<std::string> handler_messages[kKinds];
std::atomic<int> handler_seq[kKinds];
// Records from the other thread's signals still allowed before the thread's
// next wait; its own signal is not counted against them.
std::atomic<int> handler_budget;
// The thread is inside a record: the other thread's signals are sent only
// then.
std::atomic<bool> emitting;
// The thread is inside a call into the library, a record or a wait: a
// handler's record may be dropped only then.
std::atomic<bool> in_library;

void emit_handler_record() {
    int kind = in_library.load(std::memory_order_relaxed) ? kInside : kOutside;
    int seq = handler_seq[kind].load(std::memory_order_relaxed);
    if (seq >= kHandlerRecords) return;
    handler_seq[kind].store(seq + 1, std::memory_order_relaxed);
    vqlog_output(ELOG_LVL_INFO, "st", __FILE__, __func__, __LINE__, "%s",
                 handler_messages[kind][static_cast<size_t>(seq)].c_str());
}

// SIGUSR1, from the signalling thread.
void other_thread_signal(int) {
    if (handler_budget.load(std::memory_order_relaxed) <= 0) return;
    handler_budget.fetch_sub(1, std::memory_order_relaxed);
    emit_handler_record();
}

// SIGUSR2, which the thread sends itself between records.
void own_signal(int) { emit_handler_record(); }

void install(int signo, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    // Neither handler interrupts the other: a handler's record is then
    // inside the output path only when its thread was.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaddset(&action.sa_mask, SIGUSR2);
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(signo, &action, nullptr), 0);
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

void log_records() {
    for (int seq = 0; seq < kRecords; seq++) {
        in_library = true;
        emitting = true;
        log_lines::emit(kLogger, seq, 24 + static_cast<size_t>(seq % 100));
        emitting = false;
        if (seq % 2 == 1) {
            vqlog_waitLogOutput();
            in_library = false;
            handler_budget = kHandlerBudget;
            pthread_kill(pthread_self(), SIGUSR2);
        }
        in_library = false;
    }
}

}  // namespace

TEST(SignalReentry, HandlerRecordsNeverDeadlockTheirThread) {
    TempDir dir;
    for (int kind : {kInside, kOutside}) {
        for (int seq = 0; seq < kHandlerRecords; seq++) {
            handler_messages[kind].push_back(log_lines::message(kind, seq, 40));
        }
    }
    install(SIGUSR1, other_thread_signal);
    install(SIGUSR2, own_signal);

    std::atomic<bool> done{false};
    std::thread guard(watchdog, std::cref(done));
    {
        log_lines::stdout_capture capture("console.txt");
        vqlog_init("sig.log");
        // The host's first record, before any handler runs: the C library
        // sets up its time zone data (and allocates) on the first local time.
        log_lines::emit(kFirst, 0, 30);
        std::atomic<bool> logging{true};
        std::thread logger([&] {
            log_records();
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
    signal(SIGUSR2, SIG_DFL);

    std::string console = read_file("console.txt");
    EXPECT_TRUE(log_chain::same_text(log_chain::read_chain("sig.log"), console));
    log_lines::report r = log_lines::check(console, kKinds);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    EXPECT_EQ(r.seqs[kLogger].size(), static_cast<size_t>(kRecords)) << "records of the thread lost";
    // Each of the thread's own signals came between records; those and any
    // other handler run outside the library wrote their records.
    EXPECT_GE(handler_seq[kOutside].load(), kRecords / 2);
    EXPECT_EQ(r.seqs[kOutside].size(), static_cast<size_t>(handler_seq[kOutside].load()));
    EXPECT_LE(r.seqs[kInside].size(), static_cast<size_t>(handler_seq[kInside].load()));
    fprintf(stderr, "signal re-entry: %d handler records inside the library, %zu of them written\n",
            handler_seq[kInside].load(), r.seqs[kInside].size());
}
