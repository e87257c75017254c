// The stamps on the fake platform: the time text made from a second kept
// across records, the identifier texts kept until the identifier changes,
// and the per-tag look-up without the mutex, whatever the table holds.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "elog/elog_port.h"
#include "fake_platform.h"

namespace {

// The zero fills the member that stands between month and day in plat_local_time; none of the
// texts expected here shows it.
plat_local_time at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                   uint16_t second, uint16_t ms) {
    return plat_local_time{year, month, 0, day, hour, minute, second, ms};
}

// Sets the fake clock and reads the text at once. The result is a copy, so a later call to the
// port cannot change a text already taken.
std::string time_text_at(const plat_local_time &now) {
    fake_platform::set_local_time(now);
    return elog_port_get_time();
}

// Two readings on either side of one boundary, taken in this order, each with the text it must
// give.
struct Crossing {
    const char *name;
    plat_local_time before;
    const char *before_text;
    plat_local_time after;
    const char *after_text;
};

// The second reading follows the first directly, so whatever the port kept for the first second
// must be given up for the next. The month case passes through 29 February, the year itself never
// appears in the text, and second 60 is printed as it is rather than carried into the next minute.
TEST(TimeText, CrossesEachBoundary) {
    const Crossing crossings[] = {
        {"second", at(2024, 3, 7, 14, 5, 9, 999), "03-07 14:05:09.999", at(2024, 3, 7, 14, 5, 10, 0), "03-07 14:05:10.000"},
        {"minute", at(2024, 3, 7, 14, 5, 59, 999), "03-07 14:05:59.999", at(2024, 3, 7, 14, 6, 0, 0), "03-07 14:06:00.000"},
        {"hour", at(2024, 3, 7, 14, 59, 59, 500), "03-07 14:59:59.500", at(2024, 3, 7, 15, 0, 0, 1), "03-07 15:00:00.001"},
        {"day", at(2024, 3, 7, 23, 59, 59, 999), "03-07 23:59:59.999", at(2024, 3, 8, 0, 0, 0, 0), "03-08 00:00:00.000"},
        {"month", at(2024, 2, 29, 23, 59, 59, 999), "02-29 23:59:59.999", at(2024, 3, 1, 0, 0, 0, 0), "03-01 00:00:00.000"},
        {"year", at(2024, 12, 31, 23, 59, 59, 999), "12-31 23:59:59.999", at(2025, 1, 1, 0, 0, 0, 0), "01-01 00:00:00.000"},
        {"leap second", at(2016, 12, 31, 23, 59, 60, 250), "12-31 23:59:60.250", at(2017, 1, 1, 0, 0, 0, 250), "01-01 00:00:00.250"},
    };
    for (const Crossing &c : crossings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(time_text_at(c.before), c.before_text);
        EXPECT_EQ(time_text_at(c.after), c.after_text);
    }
}

// Fields too wide for their places are formatted as "%02d" and "%03d" give
// them, cut at the text's 23 characters.
TEST(TimeText, WideFieldsAsTheFullFormatting) {
    // Three digits are a minimum width, so 1234 milliseconds keep all four digits.
    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 9, 1234)), "03-07 14:05:09.1234");
    EXPECT_EQ(time_text_at(at(2024, 123, 7, 14, 5, 9, 42)), "123-07 14:05:09.042");
    // An ordinary time after the wide ones must come back in the 18-character form, with nothing
    // left over from the longer text.
    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 9, 42)), "03-07 14:05:09.042");
    // Four five-digit fields and three separators make 4 * 5 + 3 = 23 characters, so the text ends
    // before the colon that would lead to the seconds.
    EXPECT_EQ(time_text_at(at(2024, 65535, 65535, 65535, 65535, 65535, 65535)), "65535-65535 65535:65535");
}

// The first call makes the port keep second 9, and the count is taken after it. Milliseconds 43
// and 999 of that second must add no conversion, and the step to second 10 must add exactly one.
TEST(TimeText, LocalTimeMadeOncePerSecond) {
    time_text_at(at(2024, 3, 7, 14, 5, 9, 42));
    int conversions = fake_platform::local_time_conversions();

    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 9, 43)), "03-07 14:05:09.043");
    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 9, 999)), "03-07 14:05:09.999");
    EXPECT_EQ(fake_platform::local_time_conversions(), conversions);

    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 10, 0)), "03-07 14:05:10.000");
    EXPECT_EQ(fake_platform::local_time_conversions(), conversions + 1);
}

TEST(TimeText, ZoneChangeWithinTheSecondShowsAtOnce) {
    EXPECT_EQ(time_text_at(at(2024, 3, 7, 14, 5, 9, 42)), "03-07 14:05:09.042");
    // Only the hour differs, 14 against 19, while minute, second and millisecond stay equal. A
    // port that looked at nothing but the passing of seconds would still show the old hour.
    fake_platform::change_time_zone(at(2024, 3, 7, 19, 5, 9, 42));
    EXPECT_EQ(std::string(elog_port_get_time()), "03-07 19:05:09.042");
}

struct IdCase {
    uint32_t id;
    const char *pid_text;
    const char *tid_text;
};

// The cases run in order on one thread, so each identifier replaces the text kept for the one
// before. Four digits are a minimum: 4 becomes 0004 and 12345 stays whole. 4294967295 is printed
// as a signed 32-bit number, -1, whose sign takes one of the four places, hence -001.
TEST(IdText, FollowsTheIdentifier) {
    const IdCase cases[] = {
        {56, "pid:0056", "tid:0056"},
        {4, "pid:0004", "tid:0004"},
        {12345, "pid:12345", "tid:12345"},
        {1234567, "pid:1234567", "tid:1234567"},
        {4294967295u, "pid:-001", "tid:-001"},
        {78, "pid:0078", "tid:0078"},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.id);
        fake_platform::set_process_id(c.id);
        fake_platform::set_thread_id(c.id);
        EXPECT_STREQ(elog_port_get_pid_info(), c.pid_text);
        EXPECT_STREQ(elog_port_get_tid_info(), c.tid_text);
    }
}

// Each thread keeps its own text: another thread's stamp does not replace it.
TEST(IdText, EachThreadKeepsItsOwn) {
    fake_platform::set_thread_id(111);
    const char *mine = elog_port_get_tid_info();
    std::string other_text;
    const char *other = nullptr;
    std::thread([&] {
        fake_platform::set_thread_id(222);
        other = elog_port_get_tid_info();
        // Copied while the thread still runs; after the join only the pointer's value is compared,
        // never the text behind it.
        other_text = other;
    }).join();
    fake_platform::set_thread_id(111);
    EXPECT_NE(mine, other);
    EXPECT_EQ(other_text, "tid:0222");
    // Reads through the old pointer without asking the port again, which shows that the other
    // thread's 222 was not written into this thread's text.
    EXPECT_STREQ(mine, "tid:0111");
    EXPECT_STREQ(elog_port_get_tid_info(), "tid:0111");
}

// The records of the worked examples keep their bytes over changing stamps.
TEST(Record, LinesFollowTheStamps) {
    vqlog_init("stamps.log");
    // With asynchronous output off, the console can be compared straight after the last record,
    // with no wait for a writer.
    elog_async_enabled(false);
    fake_platform::set_local_time(at(2024, 3, 7, 14, 5, 9, 42));
    fake_platform::set_process_id(56);
    fake_platform::set_thread_id(78);
    fake_platform::clear_console();
    vqlog_output(ELOG_LVL_DEBUG, "main", "src/app.c", "run", 42, "x=%d", 7);
    fake_platform::set_local_time(at(2024, 3, 7, 14, 5, 9, 43));
    fake_platform::set_thread_id(5);
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "started %d workers", 4);
    // The thread identifier stays 5 for the third record, so its line must combine a new time and
    // process with an unchanged thread text.
    fake_platform::set_local_time(at(2025, 1, 1, 0, 0, 0, 0));
    fake_platform::set_process_id(123456);
    vqlog_output(ELOG_LVL_DEBUG, "main", "src/app.c", "run", 42, "x=%d", 8);
    // The debug lines carry the process identifier and the source position; the info line between
    // them has neither, so the changed process identifier first shows in the third line.
    EXPECT_EQ(fake_platform::console(),
              "D[03-07 14:05:09.042 pid:0056 tid:0078] main  (src/app.c:42)x=7\n"
              "I[03-07 14:05:09.043 tid:0005] main  started 4 workers\n"
              "D[01-01 00:00:00.000 pid:123456 tid:0005] main  (src/app.c:42)x=8\n");
}

// The lock count is read again just before each group of look-ups, so that locks taken while
// setting levels are not charged to them. The groups cover an empty table, two entries, a changed
// default, entries set back to VERBOSE and a cleared table.
TEST(TagLevel, LookUpNeverTakesTheMutex) {
    vqlog_init("stamps.log");
    int locks = fake_platform::mutex_locks();
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);

    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("net", ELOG_LVL_WARN);
    locks = fake_platform::mutex_locks();
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_ERROR);
    // A tag without a level of its own gets the default, VERBOSE at this point.
    EXPECT_EQ(elog_get_filter_tag_lvl("other"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);

    // Nor does a record that its tag's default level drops.
    elog_set_filter_tag_lvl_default(ELOG_LVL_INFO);
    locks = fake_platform::mutex_locks();
    // The tag "other" has no level of its own, so the INFO default applies and drops this DEBUG
    // record.
    vqlog_output(ELOG_LVL_DEBUG, "other", "src/app.c", "run", 42, "x=%d", 1);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);
    elog_set_filter_tag_lvl_default(ELOG_LVL_VERBOSE);

    elog_set_filter_tag_lvl("main", ELOG_LVL_VERBOSE);
    // Setting "main" back to VERBOSE must leave the level of "net" as it was.
    EXPECT_EQ(elog_get_filter_tag_lvl("net"), ELOG_LVL_WARN);
    elog_set_filter_tag_lvl("net", ELOG_LVL_VERBOSE);
    locks = fake_platform::mutex_locks();
    EXPECT_EQ(elog_get_filter_tag_lvl("net"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);

    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    // Clearing must undo the ERROR level set just before, so "main" answers with the default
    // again.
    elog_clear_filter_tag_lvl();
    locks = fake_platform::mutex_locks();
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);
}

}  // namespace
