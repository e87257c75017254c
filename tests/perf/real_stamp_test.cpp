// The stamps on the real platform, checked against the C library's own
// answers: the kept second and zone, daylight saving, the identifiers per
// thread and in a child after fork.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "elog/elog_port.h"
#include "platform/platform.h"

namespace {

void use_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// The time text against localtime_r of the same second; readings that a
// second boundary splits are taken again.
void expect_time_text_of_now() {
    for (int attempt = 0; attempt < 100; attempt++) {
        timespec before;
        timespec after;
        clock_gettime(CLOCK_REALTIME, &before);
        std::string text = elog_port_get_time();
        clock_gettime(CLOCK_REALTIME, &after);
        if (before.tv_sec != after.tv_sec) continue;
        tm local;
        localtime_r(&before.tv_sec, &local);
        char second[24];
        snprintf(second, sizeof second, "%02d-%02d %02d:%02d:%02d.", local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
        ASSERT_EQ(text.size(), 18u) << text;
        EXPECT_EQ(text.substr(0, 15), second);
        int ms = atoi(text.c_str() + 15);
        EXPECT_GE(ms, before.tv_nsec / 1000000);
        EXPECT_LE(ms, after.tv_nsec / 1000000);
        return;
    }
    FAIL() << "the second never stood still";
}

// Each zone takes effect at once, also within the second the port keeps.
TEST(RealTimeText, FollowsEachZoneAtOnce) {
    const char *zones[] = {"UTC0", "XYZ-5", "UTC0", "NST3:30", "CET-1CEST,M3.5.0,M10.5.0/3", "UTC0"};
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        use_zone(zone);
        expect_time_text_of_now();
        expect_time_text_of_now();
    }
}

struct LocalCase {
    int64_t utc_second;
    uint16_t month, day, hour, minute, second;
};

TEST(RealLocalTime, AcrossDaylightSaving) {
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const LocalCase cases[] = {
        {1711846799, 3, 31, 1, 59, 59},   // the last second of winter time
        {1711846800, 3, 31, 3, 0, 0},     // summer time starts: 02:00 is skipped
        {1729990799, 10, 27, 2, 59, 59},  // the last second of summer time
        {1729990800, 10, 27, 2, 0, 0},    // winter time again: 02:00 comes twice
        {1735685999, 12, 31, 23, 59, 59}, // the last second of the year
        {1735686000, 1, 1, 0, 0, 0},
    };
    for (const LocalCase &c : cases) {
        SCOPED_TRACE(c.utc_second);
        plat_local_time local = {};
        plat_local_time_of(c.utc_second, &local);
        EXPECT_EQ(local.month, c.month);
        EXPECT_EQ(local.day, c.day);
        EXPECT_EQ(local.hour, c.hour);
        EXPECT_EQ(local.minute, c.minute);
        EXPECT_EQ(local.second, c.second);
        EXPECT_EQ(local.milliseconds, 0);
    }
}

std::string id_text(const char *prefix, long id) {
    char text[10];
    snprintf(text, sizeof text, "%s%04ld", prefix, id);
    return text;
}

TEST(RealIdText, EachThreadShowsItsOwn) {
    std::vector<std::string> seen(4);
    std::vector<std::string> expected(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++) {
        threads.emplace_back([&, i] {
            elog_port_get_tid_info();
            seen[i] = elog_port_get_tid_info();
            expected[i] = id_text("tid:", gettid());
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::string(elog_port_get_tid_info()), id_text("tid:", gettid()));
}

// The child has a process and a thread identifier of its own; its stamps
// show them, though the parent made its texts before the fork.
TEST(RealIdText, ChildAfterForkShowsItsOwn) {
    std::string parent_pid = elog_port_get_pid_info();
    std::string parent_tid = elog_port_get_tid_info();
    EXPECT_EQ(parent_pid, id_text("pid:", getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool own = id_text("pid:", getpid()) == elog_port_get_pid_info() &&
                   id_text("tid:", gettid()) == elog_port_get_tid_info() &&
                   parent_pid != elog_port_get_pid_info();
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::string(elog_port_get_pid_info()), parent_pid);
    EXPECT_EQ(std::string(elog_port_get_tid_info()), parent_tid);
}

}  // namespace
