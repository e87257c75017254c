// The port's stamp texts, over the fake platform's clock and identities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elog/elog_port.h"
#include "fake_platform.h"

namespace {

// The padding counts the sign: 0xFFFFFFFF is -1 as a signed number, and four places show it as
// -001.
struct IdCase {
    uint32_t id;
    const char *shown;
};

// Padded to four digits, otherwise in full: Linux's pid_max is often
// 4194304 and Windows thread numbers pass 99999.
const std::vector<IdCase> ID_CASES = {
    {4, "0004"},           {56, "0056"},         {1234, "1234"},
    {12345, "12345"},      {123456, "123456"},   {1234567, "1234567"},
    {4194304, "4194304"},  {0, "0000"},          {2147483647u, "2147483647"},
    // Taken as a signed 32-bit number.
    {0xFFFFFFFFu, "-001"}, {0x80000000u, "-2147483648"},
};

TEST(Stamps, ProcessTextShowsTheWholeNumber) {
    for (const IdCase &c : ID_CASES) {
        fake_platform::set_process_id(c.id);
        // The stamp is copied into a string so that its characters are compared, not its address;
        // a failure prints the id.
        EXPECT_EQ(std::string(elog_port_get_pid_info()), std::string("pid:") + c.shown) << c.id;
    }
}

TEST(Stamps, ThreadTextShowsTheWholeNumber) {
    for (const IdCase &c : ID_CASES) {
        fake_platform::set_thread_id(c.id);
        EXPECT_EQ(std::string(elog_port_get_tid_info()), std::string("tid:") + c.shown) << c.id;
    }
}

struct TimeCase {
    // Year, month, day of the week, day, then the time down to milliseconds: {2024, 3, 4, 7, ...}
    // is shown as 03-07, without the year and the weekday 4.
    plat_local_time now;
    const char *shown;
};

TEST(Stamps, TimeTextShowsMonthToMilliseconds) {
    const std::vector<TimeCase> cases = {
        {{2024, 3, 4, 7, 14, 5, 9, 42}, "03-07 14:05:09.042"},
        {{2025, 1, 3, 1, 0, 0, 0, 0}, "01-01 00:00:00.000"},
        {{1999, 12, 5, 31, 23, 59, 59, 999}, "12-31 23:59:59.999"},
    };
    for (const TimeCase &c : cases) {
        fake_platform::set_local_time(c.now);
        EXPECT_EQ(std::string(elog_port_get_time()), c.shown);
    }
}

TEST(Stamps, EachStampReusesItsBuffer) {
    fake_platform::set_local_time({2024, 3, 4, 7, 14, 5, 9, 42});
    const char *first = elog_port_get_time();
    fake_platform::set_local_time({2024, 4, 4, 8, 15, 6, 10, 43});
    const char *second = elog_port_get_time();
    // Compares the addresses, not the texts: the second call has written over what the first
    // returned, so a caller must copy a stamp it wants to keep.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "04-08 15:06:10.043");
    // Addresses again, not texts.
    EXPECT_EQ(elog_port_get_pid_info(), elog_port_get_pid_info());
    EXPECT_EQ(elog_port_get_tid_info(), elog_port_get_tid_info());
}

}  // namespace
