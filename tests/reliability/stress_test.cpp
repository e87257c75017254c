// Many producers through the exported functions, the worker writing to the
// console and the log file; a checker reads both back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRingSize = 10240;
// The longest info header: letter, time, thread number cut to its field,
// tag field and separators.
constexpr size_t kHeader = 38;
constexpr const char *kLogName = "s.log";

size_t random_length(std::mt19937 &rng) {
    return std::uniform_int_distribution<size_t>(24, log_lines::kMaxMessage)(rng);
}

// Emits bursts of lines that together fill at most this thread's share of
// the ring, then waits until the worker has written everything; each thread
// has at most one burst queued at any time, so the ring cannot overflow.
int emit_fitting_bursts(int thread, int bursts) {
    std::mt19937 rng(1000u + static_cast<unsigned>(thread));
    const size_t share = kRingSize / kThreads;
    int seq = 0;
    for (int b = 0; b < bursts; b++) {
        size_t used = 0;
        for (;;) {
            size_t length = random_length(rng);
            size_t bytes = log_lines::line_size(kHeader, length);
            if (used + bytes > share) break;
            log_lines::emit(thread, seq++, length);
            used += bytes;
        }
        vqlog_waitLogOutput();
    }
    return seq;
}

// Emits with no regard to the ring's room, pausing briefly every 100 lines
// so that the worker gets lines through between the overflows.
int emit_flat_out(int thread, int count) {
    std::mt19937 rng(2000u + static_cast<unsigned>(thread));
    for (int seq = 0; seq < count; seq++) {
        log_lines::emit(thread, seq, random_length(rng));
        if (seq % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return count;
}

struct outcome {
    log_lines::report console;
    log_lines::report file;
    bool console_equals_file;
    int emitted;
};

template <typename Producer>
outcome run(Producer producer) {
    TempDir dir;
    std::vector<int> emitted(kThreads);
    {
        log_lines::stdout_capture capture("console.txt");
        vqlog_init(kLogName);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] { emitted[static_cast<size_t>(t)] = producer(t); });
        }
        for (std::thread &thread : threads) thread.join();
        vqlog_waitLogOutput();
    }
    std::string console = read_file("console.txt");
    std::string file = log_lines::read_chain(kLogName, 10);
    int total = 0;
    for (int n : emitted) total += n;
    return {log_lines::check(console, kThreads), log_lines::check(file, kThreads), console == file,
            total};
}

void expect_whole_and_ordered(const log_lines::report &r, const char *where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(r.ends_whole);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates, 0) << r.first_problem;
    EXPECT_EQ(r.out_of_order, 0) << r.first_problem;
}

}  // namespace

TEST(Stress, BurstsThatFitTheRingLoseNothing) {
    std::vector<int> per_thread(kThreads);
    outcome o = run([&](int t) { return per_thread[static_cast<size_t>(t)] = emit_fitting_bursts(t, 150); });
    expect_whole_and_ordered(o.console, "console");
    expect_whole_and_ordered(o.file, "file");
    EXPECT_TRUE(o.console_equals_file);
    EXPECT_EQ(o.console.lines, o.emitted);
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(o.file.seqs[static_cast<size_t>(t)].size(), static_cast<size_t>(per_thread[static_cast<size_t>(t)]))
            << "thread " << t;
    }
    EXPECT_GT(o.file.cut, 0) << "no line reached the cut";
    fprintf(stderr, "stress, fitting bursts: %d lines emitted, %d written (%d cut at the limit), %d lost\n",
            o.emitted, o.file.lines, o.file.cut, o.emitted - o.file.lines);
}

// Producers flat out, with no regard to the queue's room: a line is either
// written whole or told lost, and console and file agree.
TEST(Stress, FlatOutProducersLoseOnlyWholeLinesAndTellThem) {
    constexpr int kPerThread = 3000;
    outcome o = run([](int t) { return emit_flat_out(t, kPerThread); });
    expect_whole_and_ordered(o.console, "console");
    expect_whole_and_ordered(o.file, "file");
    EXPECT_TRUE(o.console_equals_file);
    EXPECT_GT(o.file.lines, 0);
    EXPECT_EQ(o.file.lines + log_lines::missing(o.file, kPerThread), o.emitted);
    EXPECT_EQ(o.file.lines + o.file.told_dropped, o.emitted);
    fprintf(stderr, "stress, flat out: %d lines emitted, %d written (%d cut at the limit), %d lost whole\n",
            o.emitted, o.file.lines, o.file.cut, log_lines::missing(o.file, kPerThread));
}

// Standard output into a pipe that nobody reads until `start_reading`: the
// writer blocks on the console once the pipe is full, so the queue fills
// behind it whatever the speed of the machine.
class stalled_stdout {
public:
    stalled_stdout() {
        fflush(stdout);
        int ends[2];
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) abort();
        close(ends[1]);
        read_end_ = ends[0];
    }
    // Reads the pipe from now on; what it gets is kept, or with `keep` false
    // only its lines counted.
    void start_reading(bool keep = true) {
        reader_ = std::thread([this, keep] {
            char buf[65536];
            for (ssize_t n; (n = read(read_end_, buf, sizeof buf)) > 0;) {
                if (keep) text_.append(buf, static_cast<size_t>(n));
                for (ssize_t i = 0; i < n; i++) lines_ += buf[i] == '\n' ? 1 : 0;
            }
        });
    }
    long lines() const { return lines_.load(); }
    // Whether the pipe has brought `count` lines within a generous time: the
    // library's waits give a console only a bounded time.
    bool got_lines_soon(long count) const {
        for (int waited = 0; lines_.load() < count && waited < 60000; waited += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return lines_.load() >= count;
    }
    // Restores standard output, which ends the pipe, and returns what it got.
    std::string stop() {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        reader_.join();
        close(read_end_);
        return text_;
    }

private:
    int saved_ = -1;
    int read_end_ = -1;
    std::thread reader_;
    std::string text_;
    std::atomic<long> lines_{0};
};

// Eight threads, with the console stalled: the wait returns once the file
// has every line, while the console has taken only what its pipe holds; once
// the pipe is read, the console gets every line too, none skipped, since the
// queue kept them.
TEST(Stress, StalledConsoleHoldsUpNeitherTheFileNorTheWait) {
    constexpr int kPerThread = 4000;
    TempDir dir;
    stalled_stdout console_pipe;
    vqlog_init(kLogName);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            std::mt19937 rng(3000u + static_cast<unsigned>(t));
            for (int seq = 0; seq < kPerThread; seq++) log_lines::emit(t, seq, random_length(rng));
        });
    }
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();
    log_lines::report file = log_lines::check(log_lines::read_chain(kLogName, 10), kThreads);
    const int sent = kThreads * kPerThread;
    console_pipe.start_reading();
    EXPECT_TRUE(console_pipe.got_lines_soon(sent));
    log_lines::report console = log_lines::check(console_pipe.stop(), kThreads);
    expect_whole_and_ordered(file, "file");
    EXPECT_EQ(file.lines, sent);
    EXPECT_EQ(file.notices, 0);
    expect_whole_and_ordered(console, "console");
    EXPECT_EQ(console.lines, sent);
    EXPECT_EQ(console.console_notices, 0);
}

// Resident memory of the process, in bytes.
size_t resident_bytes() {
    long pages = 0, resident = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    if (statm != nullptr) fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bursts on disk that a queue of lines 10,000 long would have mostly lost:
// one thread of 100,000 lines of about 100 bytes, then eight of 40,000,
// each followed by a wait. Nothing is dropped.
TEST(Stress, BurstsOnDiskLoseNothing) {
    TempDir dir;
    log_lines::stdout_capture capture("console.txt");
    vqlog_init(kLogName);
    constexpr int kOneThread = 100000;
    for (int seq = 0; seq < kOneThread; seq++) log_lines::emit(0, seq, 60);
    vqlog_waitLogOutput();
    constexpr int kEightThreads = 40000;
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; t++) {
        threads.emplace_back([t] {
            for (int seq = 0; seq < kEightThreads; seq++) log_lines::emit(t, seq, 60);
        });
    }
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();
    capture.stop();

    log_lines::report file = log_lines::check(log_lines::read_chain(kLogName, 10), kThreads + 1);
    expect_whole_and_ordered(file, "file");
    EXPECT_EQ(file.notices, 0);
    EXPECT_EQ(file.lines, kOneThread + kThreads * kEightThreads);
    EXPECT_EQ(file.seqs[0].size(), static_cast<size_t>(kOneThread));
}

// A burst that the console cannot keep up with (its pipe is not read) is
// held in the queue, which takes memory for it; once the console has caught
// up, the memory goes back: resident memory returns to within 4 MiB of its
// level before the burst within 2 seconds.
TEST(Stress, MemoryTakenByABurstGoesBackOnceItHasDrained) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory follows the queue's and is not given back";
#endif
    TempDir dir;
    stalled_stdout console_pipe;
    vqlog_init(kLogName);
    log_lines::emit(0, 0, 60);  // start-up's own first allocations, before the count
    vqlog_waitLogOutput();
    size_t before = resident_bytes();
    constexpr int kLines = 300000;  // about 30 MB
    for (int seq = 1; seq <= kLines; seq++) log_lines::emit(0, seq, 60);
    vqlog_waitLogOutput();
    size_t burst = resident_bytes();
    console_pipe.start_reading(false);
    ASSERT_TRUE(console_pipe.got_lines_soon(kLines + 1));
    size_t after = resident_bytes();
    for (int waited = 0; waited < 2000 && after > before + (4u << 20); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = resident_bytes();
    }
    console_pipe.stop();
    EXPECT_EQ(console_pipe.lines(), kLines + 1);
    EXPECT_GT(burst, before + (16u << 20)) << "the queue did not hold the burst";
    EXPECT_LE(after, before + (4u << 20));
    fprintf(stderr, "memory: resident %zu KiB before the burst, %zu KiB during it, %zu KiB once drained\n",
            before >> 10, burst >> 10, after >> 10);
}
