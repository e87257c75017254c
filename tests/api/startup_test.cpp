// Start-up through vqlog_init over the fake platform: the state it leaves,
// re-arming with vqlog_reset, and names it must survive.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"

namespace {

const size_t DEFAULT_FMT_SETS[ELOG_LVL_TOTAL_NUM] = {0xFF, 0xF7, 0x17, 0x17, 0xBF, 0xBF};

void expect_default_fmt_sets() {
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        EXPECT_EQ(elog.enabled_fmt_set[level].load(), DEFAULT_FMT_SETS[level]) << "level " << int(level);
    }
}

// Emits one record and returns what reached the console once it drained;
// what start-up itself logged is written and cleared first.
std::string console_after_record(const char *message) {
    vqlog_waitLogOutput();
    fake_platform::clear_console();
    vqlog_output(ELOG_LVL_WARN, "t", nullptr, nullptr, -1, "%s", message);
    vqlog_waitLogOutput();
    return fake_platform::console();
}

}  // namespace

TEST(Startup, DropsRecordsBeforeInit) {
    EXPECT_EQ(console_after_record("early"), "");
    EXPECT_TRUE(elog_async_is_empty());
}

TEST(Startup, LeavesTheStartUpState) {
    elog_set_filter_tag_lvl("x", ELOG_LVL_ERROR);  // before init: ignored
    vqlog_init("host.log");
    EXPECT_TRUE(elog.init_ok.load());
    EXPECT_TRUE(elog.output_enabled.load());
    EXPECT_TRUE(elog.output_lock_enabled);
    EXPECT_FALSE(elog.lock_taken_while_disabled);
    EXPECT_FALSE(elog.lock_taken_while_enabled);
    EXPECT_FALSE(elog.text_color_enabled);
    EXPECT_EQ(elog.filter.level.load(), ELOG_LVL_VERBOSE);
    EXPECT_EQ(elog_get_filter_tag_lvl("x"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(elog_assert_hook, nullptr);
    expect_default_fmt_sets();
    EXPECT_EQ(console_after_record("up"), "W[03-07 14:05:09.042 tid:0078] t     up\n");
}

// Re-armed start-up restores the format sets and switches output on again.
TEST(Startup, ResetThenInitRestoresTheDefaults) {
    vqlog_init("first.log");
    elog_set_fmt(ELOG_LVL_WARN, ELOG_FMT_LVL);
    elog_set_fmt(ELOG_LVL_ERROR, 0);
    elog_set_output_enabled(false);
    vqlog_init("ignored.log");  // not re-armed: changes nothing
    EXPECT_FALSE(elog.output_enabled.load());
    EXPECT_EQ(elog.enabled_fmt_set[ELOG_LVL_WARN].load(), ELOG_FMT_LVL);

    vqlog_reset();
    vqlog_init("second.log");
    EXPECT_TRUE(elog.output_enabled.load());
    expect_default_fmt_sets();
    EXPECT_EQ(console_after_record("again"), "W[03-07 14:05:09.042 tid:0078] t     again\n");
}

struct name_case {
    const char *name;
    const char *log_name;
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.name; }

class StartupName : public ::testing::TestWithParam<name_case> {};

// Whatever the name, start-up completes and records flow.
TEST_P(StartupName, StartsUp) {
    vqlog_init(GetParam().log_name);
    EXPECT_TRUE(elog.init_ok.load());
    EXPECT_EQ(console_after_record("named"), "W[03-07 14:05:09.042 tid:0078] t     named\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupName,
    ::testing::Values(name_case{"Null", nullptr}, name_case{"Empty", ""},
                      name_case{"Longest", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu"},
                      name_case{"TooLong", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789"}),
    [](const ::testing::TestParamInfo<name_case> &p) { return std::string(p.param.name); });
