// Host-side misuse through the exported functions: start-up and reset
// racing records, flush storms, many threads waiting at once. Under
// ThreadSanitizer these also prove the accesses race-free.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

constexpr int kProducers = 6;
constexpr int kPerProducer = 400;
constexpr const char *kLogName = "m.log";
constexpr const char *kOtherName = "other.log";

// Short lines, two at a time, then a wait: the ring never overflows, so
// every record emitted after start-up must arrive. A producer that reaches
// `gate_seq` first waits for the gate to open.
void produce(int thread, int gate_seq, const std::atomic<bool> &gate) {
    for (int seq = 0; seq < kPerProducer; seq++) {
        if (seq == gate_seq) {
            while (!gate.load()) std::this_thread::yield();
        }
        log_lines::emit(thread, seq, 24 + static_cast<size_t>(seq % 200));
        if (seq % 2 == 1) vqlog_waitLogOutput();
    }
}

// When the library starts, relative to the other threads.
enum class start { first, after_troublemakers, amid_records };

// Producers and troublemaker threads together, with the console captured;
// both outputs are checked.
struct misuse {
    std::function<void(std::atomic<bool> &stop)> troublemaker;
    int troublemakers;
    start when;
};

// Records emitted before start-up are dropped; from the first that arrives
// on, every later one of its thread must arrive too. Started amid records,
// the producers hold their second half until start-up has returned: records
// dropped before it are cheap, and a producer could otherwise finish them
// all before a start-up that is slow to get the processor.
constexpr int kAmidGateSeq = kPerProducer / 2;
bool each_thread_a_suffix(const log_lines::report &r) {
    for (const std::vector<int> &order : r.seqs) {
        for (size_t i = 0; i < order.size(); i++) {
            if (order[i] != kPerProducer - static_cast<int>(order.size() - i)) return false;
        }
    }
    return true;
}

void run(const misuse &m) {
    TempDir dir;
    {
        log_lines::stdout_capture capture("console.txt");
        if (m.when == start::first) vqlog_init(kLogName);
        std::atomic<bool> stop{false};
        std::vector<std::thread> trouble;
        for (int i = 0; i < m.troublemakers; i++) trouble.emplace_back([&] { m.troublemaker(stop); });
        if (m.when == start::after_troublemakers) vqlog_init(kLogName);
        std::atomic<bool> started{m.when != start::amid_records};
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; t++) {
            producers.emplace_back(produce, t, kAmidGateSeq, std::cref(started));
        }
        if (m.when == start::amid_records) {
            vqlog_init(kLogName);
            started = true;
        }
        for (std::thread &p : producers) p.join();
        stop = true;
        for (std::thread &t : trouble) t.join();
        vqlog_waitLogOutput();
    }
    std::string console = read_file("console.txt");
    EXPECT_TRUE(log_chain::same_text(log_chain::read_chain(kLogName), console));
    log_lines::report r = log_lines::check(console, kProducers);
    EXPECT_TRUE(r.ends_whole);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    if (m.when == start::amid_records) {
        EXPECT_TRUE(each_thread_a_suffix(r));
        EXPECT_GE(r.lines, kProducers * (kPerProducer - kAmidGateSeq));
    } else {
        EXPECT_EQ(log_lines::missing(r, kPerProducer), 0);
    }
    // A re-start with another name never opens a second log file.
    EXPECT_NE(access(kOtherName, F_OK), 0);
}

}  // namespace

// vqlog_reset only re-arms start-up: records go on through every re-start.
TEST(Misuse, ResetAndInitOverAndOverWhileRecording) {
    run({[](std::atomic<bool> &stop) {
             while (!stop) {
                 vqlog_reset();
                 vqlog_init(kOtherName);
             }
         },
         1, start::first});
}

// Flushes from many threads, the first of them before start-up.
TEST(Misuse, FlushStormsFromStartUpOn) {
    run({[](std::atomic<bool> &stop) {
             while (!stop) vqlog_flush();
         },
         4, start::after_troublemakers});
}

// Extra threads that do nothing but wait for the ring to drain.
TEST(Misuse, ManyThreadsWaitAtOnce) {
    run({[](std::atomic<bool> &stop) {
             while (!stop) vqlog_waitLogOutput();
         },
         4, start::first});
}

// Start-up while producers are already emitting and flushing.
TEST(Misuse, StartUpWhileRecordsAndFlushesArrive) {
    run({[](std::atomic<bool> &stop) {
             while (!stop) vqlog_flush();
         },
         2, start::amid_records});
}
