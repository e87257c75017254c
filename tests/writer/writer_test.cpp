// The writer over the fake platform: the merge of several threads' queues
// in stamp order, a thread stopped inside a record, records handed in late,
// lost lines and their notices, threads that end, and the marks of waits.
// Lines are read back from the captured console, which gets each run the
// writer wrote to the file.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"
#include "queue/queue_registry.h"
#include "writer/writer.h"

namespace {

void log(const char *message) { vqlog_output(ELOG_LVL_INFO, "t", nullptr, nullptr, -1, "%s", message); }

std::string line(const char *time, const char *message) {
    return std::string("I[03-07 14:05:") + time + " tid:0078] t     " + message + "\n";
}

void set_time(uint16_t second, uint16_t ms) {
    fake_platform::set_local_time({2024, 3, 4, 7, 14, 5, second, ms});
}

// Whether the console shows `want` within a few seconds; false, with what it
// shows, when it never does or shows more.
::testing::AssertionResult console_soon(const std::string &want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake_platform::console().size() < want.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string shown = fake_platform::console();
    if (shown == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "console shows \"" << shown << "\", not \"" << want << "\"";
}

// A thread stopped inside its record: its line is built up to the thread
// stamp, where the fake platform's hook holds it until let go.
class StoppedThread {
public:
    explicit StoppedThread(const char *message) {
        thread_ = std::thread([this, message] {
            holder_ = this;
            log(message);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return inside_; });
    }
    ~StoppedThread() {
        go_on();
        thread_.join();
    }
    void go_on() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The thread ends inside its record.
    void end_inside() {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = released_ = true;
        changed_.notify_all();
    }
    static void hold_here() {
        StoppedThread *self = holder_;
        if (self == nullptr) return;
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->inside_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [self] { return self->released_; });
        if (self->end_) {
            lock.unlock();
            pthread_exit(nullptr);
        }
    }

private:
    static thread_local StoppedThread *holder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
    bool end_ = false;
    std::thread thread_;
};
thread_local StoppedThread *StoppedThread::holder_;

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        set_time(9, 42);
        vqlog_init("x.log");
        fake_platform::set_thread_id_interruption(StoppedThread::hold_here);
        fake_platform::clear_console();
    }
    void TearDown() override { fake_platform::set_thread_id_interruption(nullptr); }
};

// A thread inside an earlier record holds the file for at most the hold
// time; then the file goes on, and the late record, when it comes, takes the
// last time written, so the time in the file never goes back.
TEST_F(Writer, StoppedThreadHoldsTheFileBrieflyAndItsLateRecordTakesTheLastTime) {
    StoppedThread stopped("stopped");
    set_time(9, 43);
    log("after");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fake_platform::console(), "") << "written past a thread inside an earlier record";
    ASSERT_TRUE(console_soon(line("09.043", "after")));
    stopped.go_on();
    EXPECT_TRUE(console_soon(line("09.043", "after") + line("09.043", "stopped")));
}

// A record that comes while another thread is inside an earlier one is
// written after it, in stamp order, when the earlier one comes in time.
TEST_F(Writer, RecordsOfSeveralThreadsComeInStampOrder) {
    StoppedThread early("early");
    set_time(9, 43);
    log("late");
    early.go_on();
    EXPECT_TRUE(console_soon(line("09.042", "early") + line("09.043", "late")));
}

// A thread that ends inside its record loses only that record, and the
// loss is told; the queue goes back to the table for the next thread.
TEST_F(Writer, ThreadEndingInsideARecordLosesOnlyThatRecordAndTellsIt) {
    {
        StoppedThread dying("dying");
        dying.end_inside();
    }
    set_time(9, 43);
    log("next");
    vqlog_waitLogOutput();
    EXPECT_TRUE(console_soon(line("09.043", "next") +
                             "W[03-07 14:05:09.043 tid:0078] elog  1 lines dropped (left unfinished by a thread that "
                             "stopped inside the library's output)\n"));
}

// Threads that each log a line and end: every line is written, and the
// queues of ended threads are reused, so the table does not grow.
TEST_F(Writer, EndedThreadsQueuesAreReused) {
    std::string want;
    for (int n = 0; n < 300; n++) {
        std::string message = "thread " + std::to_string(n);
        std::thread([&] { log(message.c_str()); }).join();
        want += line("09.042", message.c_str());
        if (n % 50 == 49) vqlog_waitLogOutput();
    }
    EXPECT_TRUE(console_soon(want));
    EXPECT_LT(queues_count(), 60u);
}

// A line that finds no room is dropped whole and counted; the notice comes
// before the thread's next line once the queue has room again.
TEST_F(Writer, LinesDroppedForWantOfRoomAreToldBeforeTheNextLine) {
    log("warm");
    vqlog_waitLogOutput();
    std::string want = line("09.042", "warm");
    StoppedThread holder("first");  // holds the writer back while the queue fills
    want += line("09.042", "first");
    // No memory beyond what the two queues hold now.
    size_t most = tq_producers_budget.most.load();
    tq_producers_budget.most.store(tq_producers_budget.used.load());
    set_time(9, 43);
    uint64_t dropped_before = elog_async_dropped_untold();
    for (int n = 0; elog_async_dropped_untold() == dropped_before; n++) {
        log("filler");
        if (elog_async_dropped_untold() == dropped_before) want += line("09.043", "filler");
    }
    log("filler");
    holder.go_on();
    vqlog_waitLogOutput();
    log("after");
    want += "W[03-07 14:05:09.043 tid:0078] elog  2 lines dropped (output queue full)\n" + line("09.043", "after");
    EXPECT_TRUE(console_soon(want));
    tq_producers_budget.most.store(most);
}

// A record a signal handler made inside the library's output is counted
// and told before the next line.
TEST_F(Writer, RecordsDroppedByTheReentryRuleAreTold) {
    elog_async_count_reentry_drop();
    elog_async_count_reentry_drop();
    EXPECT_EQ(elog_async_dropped_untold(), 2u);
    log("next");
    vqlog_waitLogOutput();
    EXPECT_TRUE(console_soon(
        line("09.042", "next") + "W[03-07 14:05:09.042 tid:0078] elog  2 lines dropped (made by a signal handler inside "
                                 "the library's output)\n"));
    EXPECT_EQ(elog_async_dropped_untold(), 0u);
}

// A mark is reached once what was published before it is in the file; a
// record still unfinished when it is taken does not hold it back for
// longer than the hold time; with nothing queued it is reached at once.
TEST_F(Writer, MarkIsReachedOnceWhatCameBeforeIsWritten) {
    vqlog_waitLogOutput();
    EXPECT_TRUE(elog_async_written_to(elog_async_queued_mark())) << "nothing queued, yet a wait would wait";
    log("before");
    uint64_t mark = elog_async_queued_mark();
    EXPECT_FALSE(elog_async_written_to(mark));
    vqlog_waitLogOutput();
    EXPECT_TRUE(elog_async_written_to(mark));
    EXPECT_TRUE(console_soon(line("09.042", "before")));
}

// Only records of levels A and E ask their producer to wake the writer;
// the others are found by the writer on its own, and written all the same.
TEST_F(Writer, OnlyAssertAndErrorRecordsWakeTheWriter) {
    const struct {
        uint8_t level;
        bool wakes;
    } cases[] = {{ELOG_LVL_ASSERT, true}, {ELOG_LVL_ERROR, true},  {ELOG_LVL_WARN, false},
                 {ELOG_LVL_INFO, false},  {ELOG_LVL_DEBUG, false}, {ELOG_LVL_VERBOSE, false}};
    std::string want;
    for (const auto &c : cases) {
        std::string text = "level " + std::to_string(c.level) + "\n";
        elog_output_lock();
        bool wake = elog_async_output(c.level, text.data(), text.size());
        elog_output_unlock();
        EXPECT_EQ(wake, c.wakes) << "level " << int(c.level);
        want += text;
    }
    EXPECT_TRUE(console_soon(want));
}

}  // namespace
