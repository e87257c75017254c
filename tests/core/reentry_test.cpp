// A record made by a thread that is already inside the output path, as a
// signal handler's record is, is dropped and never waits for the lock its
// own thread holds. The fake platform interrupts each lock and unlock call
// at the moments where a handler's record would deadlock (it reports a
// thread that takes a mutex it holds and aborts).
#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "started_core.h"

namespace {

std::atomic<int> interruptions;

// What a host's signal handler does: emit a record.
void handler_record() {
    interruptions++;
    vqlog_output(ELOG_LVL_ERROR, "sig", nullptr, nullptr, -1, "from the handler");
}

// The console without the notices of records dropped by the re-entry rule,
// and the count those notices tell.
struct told {
    std::string rest;
    uint64_t dropped = 0;
};

told without_reentry_notices(const std::string &console) {
    static const std::regex notice(
        "W\\[03-07 14:05:09\\.042 tid:0078\\] elog  (\\d+) lines dropped \\(made by a signal "
        "handler inside the library's output\\)\n");
    told t;
    for (std::sregex_iterator it(console.begin(), console.end(), notice), end; it != end; ++it) {
        t.dropped += std::stoull((*it)[1]);
    }
    t.rest = std::regex_replace(console, notice, "");
    return t;
}

class Reentry : public StartedCore {
protected:
    void SetUp() override {
        StartedCore::SetUp();
        elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TAG);
        interruptions = 0;
    }
    void TearDown() override {
        fake_platform::set_mutex_interruption(nullptr);
        fake_platform::set_thread_id_interruption(nullptr);
    }

    // Every handler record is dropped, and counted: told in a notice before
    // a later line, or still to be told.
    static void expect_dropped_and_counted(const std::string &console, const std::string &host_lines) {
        told t = without_reentry_notices(console);
        EXPECT_EQ(t.rest, host_lines);
        EXPECT_EQ(t.dropped + elog_async_dropped_untold(), static_cast<uint64_t>(interruptions.load()));
    }
};

// Interrupted after the mutex is taken and again inside its release: both
// handler records are dropped, the host's own record comes out. The first
// drop is told before the host's line, which is queued after it.
TEST_F(Reentry, HandlerRecordInsideTheOutputLockIsDropped) {
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    EXPECT_EQ(interruptions.load(), 2);
    expect_dropped_and_counted(take_console(), "main  host\n");
    EXPECT_EQ(elog_async_dropped_untold(), 1u);
}

// The line is built outside the output lock, in the thread's own buffer: a
// handler's record there would overwrite it.
TEST_F(Reentry, HandlerRecordWhileTheLineIsBuiltIsDropped) {
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TAG | ELOG_FMT_TID);
    fake_platform::set_thread_id_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    fake_platform::set_thread_id_interruption(nullptr);
    EXPECT_GE(interruptions.load(), 1);
    expect_dropped_and_counted(take_console(), "[tid:0078] main  host\n");
}

// A change of the per-tag table holds the mutex by itself, outside the
// output lock; the record's look-up in the table takes no mutex.
TEST_F(Reentry, HandlerRecordInsideATagLevelChangeIsDropped) {
    elog_set_filter_tag_lvl("net", ELOG_LVL_WARN);
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    elog_set_filter_tag_lvl("net", ELOG_LVL_VERBOSE);
    EXPECT_EQ(interruptions.load(), 4);  // record, table change
    expect_dropped_and_counted(take_console(), "main  host\n");
}

// While output is asynchronous a record takes no lock: its thread is
// inside the output path from its header to its commit in the ring, and a
// handler's record there (here while the thread's identifier is asked) is
// dropped and counted all the same; the host's own line is queued whole.
TEST_F(Reentry, HandlerRecordInsideAQueuedRecordIsDropped) {
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TAG | ELOG_FMT_TID);
    elog_async_enabled(true);
    fake_platform::set_thread_id_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    fake_platform::set_thread_id_interruption(nullptr);
    vqlog_waitLogOutput();
    // No notice is queued once output is synchronous: one more wait brings
    // every queued one out.
    elog_async_enabled(false);
    vqlog_waitLogOutput();
    EXPECT_GE(interruptions.load(), 1);
    expect_dropped_and_counted(take_console(), "[tid:0078] main  host\n");
}

// Once out of the output path, the thread's records come out again.
TEST_F(Reentry, MarkEndsWithTheRelease) {
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    fake_platform::set_mutex_interruption(nullptr);
    int dropped = interruptions.load();
    handler_record();
    told t = without_reentry_notices(take_console());
    EXPECT_EQ(t.rest, "main  host\nE[03-07 14:05:09.042 tid:0078] sig   from the handler\n");
    EXPECT_EQ(t.dropped, static_cast<uint64_t>(dropped)) << "told before the record that follows them";
}

}  // namespace
