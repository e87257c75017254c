// A record made by a thread that is already inside the output path, as a
// signal handler's record is, is dropped and never waits for the lock its
// own thread holds. The fake platform interrupts each lock and unlock call
// at the moments where a handler's record would deadlock (it reports a
// thread that takes a mutex it holds and aborts).
#include <atomic>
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
};

// Interrupted after the mutex is taken and again inside its release: both
// handler records are dropped, the host's own record comes out.
TEST_F(Reentry, HandlerRecordInsideTheOutputLockIsDropped) {
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    EXPECT_EQ(interruptions.load(), 2);
    EXPECT_EQ(take_console(), "main  host\n");
}

// The line is built outside the output lock, in the thread's own buffer: a
// handler's record there would overwrite it.
TEST_F(Reentry, HandlerRecordWhileTheLineIsBuiltIsDropped) {
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TAG | ELOG_FMT_TID);
    fake_platform::set_thread_id_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    fake_platform::set_thread_id_interruption(nullptr);
    EXPECT_EQ(interruptions.load(), 1);
    EXPECT_EQ(take_console(), "[tid:0078] main  host\n");
}

// The per-tag level look-up holds the mutex by itself, before the record
// takes the output lock.
TEST_F(Reentry, HandlerRecordInsideTheTagLevelLookUpIsDropped) {
    elog_set_filter_tag_lvl("net", ELOG_LVL_WARN);
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    elog_set_filter_tag_lvl("net", ELOG_LVL_VERBOSE);
    EXPECT_EQ(interruptions.load(), 6);  // look-up, record, table change
    EXPECT_EQ(take_console(), "main  host\n");
}

// The writer's take from the ring, on the writer thread: the host line is
// only drained once the writer has taken it, interrupted.
TEST_F(Reentry, HandlerRecordOnTheWriterInsideItsTakeIsDropped) {
    elog_async_enabled(true);
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    vqlog_waitLogOutput();
    fake_platform::set_mutex_interruption(nullptr);
    EXPECT_GE(interruptions.load(), 4);  // the host's lock, the writer's take
    EXPECT_EQ(take_console(), "main  host\n");
}

// Once out of the output path, the thread's records come out again.
TEST_F(Reentry, MarkEndsWithTheRelease) {
    fake_platform::set_mutex_interruption(handler_record);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "host");
    fake_platform::set_mutex_interruption(nullptr);
    handler_record();
    EXPECT_EQ(take_console(), "main  host\nE[03-07 14:05:09.042 tid:0078] sig   from the handler\n");
}

}  // namespace
