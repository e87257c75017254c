/*
 * Checks that elog_raw_output writes just its formatted text to the console, in one write made
 * under the output lock, and that filters do not touch it. Each test logs and then reads the fake
 * platform's captured console back.
 */
#include <string>

#include "output_fixture.h"

using RawOutput = OutputTest;

TEST_F(RawOutput, WritesExactlyTheFormattedTextUnderTheLock) {
    elog_raw_output("%s=%d", "ab", 7);
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size, 4);
    EXPECT_EQ(log[0].text, "ab=7");
    EXPECT_TRUE(log[0].mutex_held);
    EXPECT_FALSE(fake_platform::mutex_held());
}

TEST_F(RawOutput, LongTextIsCutToTheFirst1023Characters) {
    std::string text;
    for (int i = 0; i < 2000; i++) text += static_cast<char>('a' + i % 26);
    elog_raw_output("%s", text.c_str());
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size, 1023);
    EXPECT_EQ(log[0].text, text.substr(0, 1023));
}

TEST_F(RawOutput, NoFilterApplies) {
    elog_set_filter(ELOG_LVL_ASSERT, "zzz", "zzz");
    elog_set_filter_tag_lvl("raw", ELOG_LVL_ASSERT);
    elog_raw_output("raw %d\n", 1);
    EXPECT_EQ(fake_platform::console(), "raw 1\n");
}

TEST_F(RawOutput, WritesNothingWhenOutputIsOffOrTheFormatIsNull) {
    // The lock counter runs on and is not cleared with the console, so the test compares against
    // its value before the calls instead of zero.
    int locks = fake_platform::mutex_locks();
    elog_raw_output(nullptr);
    elog_set_output_enabled(false);
    elog_raw_output("hidden");
    EXPECT_EQ(fake_platform::console_writes(), 0);
    EXPECT_EQ(fake_platform::mutex_locks(), locks);
}

TEST_F(RawOutput, GoesThroughTheRingWhenAsynchronous) {
    elog_async_enabled(true);
    elog_raw_output("queued %s\n", "text");
    // The text is read only after this wait, since the ring's output need not have reached the
    // console when elog_raw_output returns.
    vqlog_waitLogOutput();
    EXPECT_EQ(fake_platform::console(), "queued text\n");
}
