// The output lock over the port's mutex, its switch, and which operations
// leave the mutex as they found it.
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elog/elog_port.h"
#include "started_core.h"

namespace {

using fake_platform::mutex_held;

// The port alone: its mutex exists, the output lock is still switched off.
class PortOnly : public ::testing::Test {
protected:
    void SetUp() override { elog_port_init("x.log"); }
};

TEST_F(PortOnly, LockTakenWhileOffIsTakenBySwitchingOn) {
    elog_output_lock();
    EXPECT_TRUE(elog.lock_taken_while_disabled);
    EXPECT_FALSE(mutex_held());

    elog_set_output_lock_enabled(true);
    EXPECT_TRUE(mutex_held());

    elog_output_unlock();
    EXPECT_FALSE(mutex_held());
    EXPECT_FALSE(elog.lock_taken_while_enabled);
}

TEST_F(PortOnly, UnlockWhileOffReleasesNothing) {
    elog_output_lock();
    elog_output_unlock();
    EXPECT_FALSE(elog.lock_taken_while_disabled);
    EXPECT_FALSE(mutex_held());
    elog_set_output_lock_enabled(true);  // no lock outstanding: nothing to do
    EXPECT_FALSE(mutex_held());
}

using OutputLock = StartedCore;

TEST_F(OutputLock, LockSpanningASwitchOffIsReleasedBySwitchingOn) {
    elog_output_lock();
    EXPECT_TRUE(mutex_held());
    EXPECT_TRUE(elog.lock_taken_while_enabled);

    elog_set_output_lock_enabled(false);
    elog_output_unlock();
    EXPECT_TRUE(mutex_held());

    elog_set_output_lock_enabled(true);
    EXPECT_FALSE(mutex_held());
}

TEST_F(OutputLock, StartUpLeavesTheLockOnAndFree) {
    EXPECT_TRUE(elog.output_lock_enabled);
    EXPECT_FALSE(elog.lock_taken_while_disabled);
    EXPECT_FALSE(elog.lock_taken_while_enabled);
    EXPECT_FALSE(mutex_held());
}

TEST_F(OutputLock, RecordsReleaseTheMutexWhetherOutputOrDropped) {
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "msg");
    EXPECT_FALSE(mutex_held());
    elog_set_filter_keyword("absent");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "msg");
    EXPECT_FALSE(mutex_held());
    EXPECT_EQ(fake_platform::console_writes(), 1);
}

TEST_F(OutputLock, RecordsTakeTheMutexAgainAfterASwitchOffAndOn) {
    elog_set_output_lock_enabled(false);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "msg");
    EXPECT_FALSE(mutex_held());
    elog_set_output_lock_enabled(true);
    EXPECT_FALSE(mutex_held());
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "msg");
    EXPECT_FALSE(mutex_held());
    EXPECT_EQ(fake_platform::console_writes(), 2);
}

// The per-tag operations take the port's mutex themselves and give back what
// they took, whatever the switch says.
TEST_F(OutputLock, PerTagOperationsReleaseTheMutexWithTheLockOnOrOff) {
    for (bool lock_on : {true, false}) {
        SCOPED_TRACE(lock_on);
        elog_set_output_lock_enabled(lock_on);
        elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
        EXPECT_FALSE(mutex_held());
        EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_ERROR);
        EXPECT_FALSE(mutex_held());
        elog_set_filter_tag_lvl("main", ELOG_LVL_VERBOSE);
        EXPECT_FALSE(mutex_held());
    }
}

// The lock keeps records of concurrent threads apart in the one line buffer:
// every line comes out whole, each exactly once.
TEST_F(OutputLock, ConcurrentRecordsComeOutWhole) {
    const int THREADS = 4;
    const int RECORDS = 300;
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_LVL | ELOG_FMT_TAG);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < RECORDS; i++) {
                vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "thread %d record %d", t, i);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    std::set<std::string> expected;
    for (int t = 0; t < THREADS; t++) {
        for (int i = 0; i < RECORDS; i++) {
            expected.insert("Imain  thread " + std::to_string(t) + " record " + std::to_string(i));
        }
    }
    std::istringstream console(take_console());
    std::set<std::string> seen;
    std::string line;
    int lines = 0;
    while (std::getline(console, line)) {
        lines++;
        seen.insert(line);
    }
    EXPECT_EQ(lines, THREADS * RECORDS);
    EXPECT_EQ(seen, expected);
}

}  // namespace
