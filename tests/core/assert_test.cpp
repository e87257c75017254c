// The assertion mechanism: the hook, the assert record, and the harmless
// result of every operation whose check fails.
#include <functional>
#include <string>
#include <vector>

#include "elog/elog_utils.h"
#include "started_core.h"

namespace {

// The texts are copied into strings, so a recorded call stays comparable after the hook returns,
// and EXPECT_EQ against a literal compares characters, not pointers.
struct HookCall {
    std::string expr;
    std::string func;
    size_t line;
};

// Global because the hook is a plain function pointer with no context argument to carry a list.
std::vector<HookCall> hook_calls;

void record_hook(const char *expr, const char *func, size_t line) {
    hook_calls.push_back({expr, func, line});
}

// Each test starts with record_hook installed and an empty list; a test of the hookless path
// removes the hook itself.
class AssertTest : public StartedCore {
protected:
    void SetUp() override {
        StartedCore::SetUp();
        hook_calls.clear();
        elog_set_assert_hook(record_hook);
    }
    // The hook is library-wide state that would outlast the fixture, so it is taken out again
    // here.
    void TearDown() override { elog_set_assert_hook(nullptr); }
};

// The smallest value that fails the check: levels run from 0 to 5, so this is 6, also the first
// index past the six format sets.
const uint8_t BAD_LEVEL = ELOG_LVL_VERBOSE + 1;

// One row per failing call. `expr` is the check's source text as the hook receives it, with macros
// already expanded: a comparison with NULL arrives as ((void *)0). `func` is the function that
// made the check.
struct FailedCheck {
    const char *name;
    std::function<void()> run;  // makes the failing call and checks its result
    const char *expr;
    const char *func;
};

TEST_F(AssertTest, FailedChecksCallTheHookOnceAndDoNoWork) {
    // Known contents: a copy that went ahead in spite of its failed check would change them. The
    // lambdas hold buf by reference, so it has to outlive the loop below.
    char buf[8] = "before";
    const std::vector<FailedCheck> checks = {
        {"record level",
         [] { vqlog_output(BAD_LEVEL, "main", nullptr, nullptr, -1, "msg"); },
         "level <= ELOG_LVL_VERBOSE", "vqlog_output"},
        {"format set level",
         [] {
             elog_set_fmt(BAD_LEVEL, ELOG_FMT_ALL);
             // A store past the six sets would land on the switches behind them.
             EXPECT_TRUE(elog_get_output_enabled());
             EXPECT_TRUE(elog.init_ok.load());
         },
         "level <= ELOG_LVL_VERBOSE", "elog_set_fmt"},
        {"format question level", [] { EXPECT_FALSE(get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL)); },
         "level <= ELOG_LVL_VERBOSE", "get_fmt_enabled"},
        {"filter level",
         [] {
             elog_set_filter_lvl(BAD_LEVEL);
             EXPECT_EQ(elog.filter.level.load(), ELOG_LVL_VERBOSE);
         },
         "level <= ELOG_LVL_VERBOSE", "elog_set_filter_lvl"},
        {"whole filter",
         [] {
             // Tag and keyword are valid here, yet both must stay empty: one bad argument keeps
             // the whole filter from being stored.
             elog_set_filter(BAD_LEVEL, "tag", "kw");
             EXPECT_STREQ(elog.filter.tag, "");
             EXPECT_STREQ(elog.filter.keyword, "");
         },
         "level <= ELOG_LVL_VERBOSE", "elog_set_filter"},
        {"per-tag level",
         [] {
             elog_set_filter_tag_lvl("main", BAD_LEVEL);
             EXPECT_FALSE(elog.filter.tag_lvl.entries[0].in_use);
         },
         "level <= ELOG_LVL_VERBOSE", "elog_set_filter_tag_lvl"},
        {"per-tag null tag", [] { elog_set_filter_tag_lvl(nullptr, ELOG_LVL_ERROR); }, "tag != ((void *)0)",
         "elog_set_filter_tag_lvl"},
        {"per-tag look-up null tag", [] { EXPECT_EQ(elog_get_filter_tag_lvl(nullptr), ELOG_LVL_VERBOSE); },
         "tag != ((void *)0)", "elog_get_filter_tag_lvl"},
        {"strcpy dst", [] { EXPECT_EQ(elog_strcpy(0, nullptr, "abc"), 0u); }, "dst", "elog_strcpy"},
        {"strcpy src",
         [&buf] {
             EXPECT_EQ(elog_strcpy(0, buf, nullptr), 0u);
             EXPECT_STREQ(buf, "before");
         },
         "src", "elog_strcpy"},
        {"cpyln line", [] { EXPECT_EQ(elog_cpyln(nullptr, "ab\n", 3), 0u); }, "line", "elog_cpyln"},
        {"cpyln log",
         [&buf] {
             EXPECT_EQ(elog_cpyln(buf, nullptr, 3), 0u);
             EXPECT_STREQ(buf, "before");
         },
         "log", "elog_cpyln"},
        {"memcpy dst", [] { EXPECT_EQ(elog_memcpy(nullptr, "abc", 3), nullptr); }, "dst", "elog_memcpy"},
        {"memcpy src",
         [&buf] {
             // The result on failure is the destination as passed in: buf here, null in the row
             // above.
             EXPECT_EQ(elog_memcpy(buf, nullptr, 3), buf);
             EXPECT_STREQ(buf, "before");
         },
         "src", "elog_memcpy"},
    };
    for (const FailedCheck &check : checks) {
        SCOPED_TRACE(check.name);
        hook_calls.clear();
        check.run();
        // ASSERT, not EXPECT, since the next lines index element 0 and would read past an empty
        // list.
        ASSERT_EQ(hook_calls.size(), 1u);
        EXPECT_EQ(hook_calls[0].expr, check.expr);
        EXPECT_EQ(hook_calls[0].func, check.func);
        // Just nonzero, so that edits which move a check within its source do not break the table.
        EXPECT_GT(hook_calls[0].line, 0u);
        EXPECT_EQ(take_console(), "");  // with a hook, no assert record
    }
}

// Both setters check the same expression, so only the function name tells which one fired. A
// single call shows that the outer one returned before reaching the level setter.
TEST_F(AssertTest, SetFilterChecksItsLevelBeforeTheLevelSetter) {
    elog_set_filter(BAD_LEVEL, "tag", "kw");
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].func, "elog_set_filter");
}

// Both arguments are bad; the one reported expression shows the order of the checks and that the
// second is not reached.
TEST_F(AssertTest, PerTagSetterChecksTheLevelFirst) {
    elog_set_filter_tag_lvl(nullptr, BAD_LEVEL);
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].expr, "level <= ELOG_LVL_VERBOSE");
}

// The line of the check that `run` fails, as the hook reports it.
std::string hooked_line(const std::function<void()> &run) {
    hook_calls.clear();
    elog_set_assert_hook(record_hook);
    run();
    // Leaves no hook installed, so a caller that repeats the failing call gets the assert record
    // instead.
    elog_set_assert_hook(nullptr);
    // Any other count gives a text that matches no record, so the caller's comparison fails with a
    // readable reason.
    return hook_calls.size() == 1 ? std::to_string(hook_calls[0].line) : "no single hook call";
}

// The same call fails twice: first with the hook to learn the line number, then without it to
// produce the record. The number appears in the header and again in the message.
TEST_F(AssertTest, WithoutHookTheFailureIsAnAssertRecord) {
    auto fail = [] { vqlog_output(BAD_LEVEL, "main", nullptr, nullptr, -1, "msg"); };
    const std::string line = hooked_line(fail);
    fail();
    EXPECT_EQ(take_console(), "A[03-07 14:05:09.042 pid:0056 tid:0078] elog  (elog/elog vqlog_output:" + line +
                                  ")(level <= ELOG_LVL_VERBOSE) has assert failed at vqlog_output:" + line +
                                  ".\n");
}

TEST_F(AssertTest, AssertRecordNamesTheCheckingModule) {
    // With only file and function enabled, level, time and tag vanish from the header, and the
    // line number remains only in the message.
    elog_set_fmt(ELOG_LVL_ASSERT, ELOG_FMT_FILE | ELOG_FMT_FUNC);
    auto fail = [] { elog_memcpy(nullptr, "abc", 3); };
    const std::string line = hooked_line(fail);
    fail();
    EXPECT_EQ(take_console(), "(elog/elog_utils elog_memcpy)(dst) has assert failed at elog_memcpy:" + line + ".\n");
}

TEST_F(AssertTest, AssertRecordIsFilteredLikeAnyRecord) {
    elog_set_assert_hook(nullptr);
    elog_set_filter_lvl(ELOG_LVL_ASSERT);  // never drops level 0
    elog_set_filter_tag_lvl("elog", ELOG_LVL_ASSERT);
    get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL);
    EXPECT_EQ(fake_platform::console_writes(), 1);
    // The assert record carries the tag "elog", so a filter on "main" drops it and the count stays
    // at 1.
    elog_set_filter_tag("main");
    get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL);
    EXPECT_EQ(fake_platform::console_writes(), 1);
}

TEST_F(AssertTest, NoAssertRecordWhileOutputIsOff) {
    elog_set_assert_hook(nullptr);
    elog_set_output_enabled(false);
    get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL);
    EXPECT_EQ(fake_platform::console_writes(), 0);
}

// Uses no fixture, because AssertTest would start the core and install a hook.
TEST(AssertBeforeStart, NoAssertRecordBeforeStartUp) {
    get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL);
    EXPECT_EQ(fake_platform::console_writes(), 0);
}

// The copies run under the output lock: a failure there still reaches the
// hook, but without one it emits no record, which would wait for the lock
// held by its own thread or overwrite the line being built.
TEST_F(AssertTest, UnderTheOutputLockOnlyTheHookIsCalled) {
    elog_output_lock();
    elog_strcpy(0, nullptr, "abc");
    elog_output_unlock();
    EXPECT_EQ(hook_calls.size(), 1u);

    elog_set_assert_hook(nullptr);
    elog_output_lock();
    elog_strcpy(0, nullptr, "abc");
    elog_output_unlock();
    EXPECT_EQ(fake_platform::console_writes(), 0);

    // Outside the lock the record is back, after the notice of the one the
    // lock dropped.
    elog_strcpy(0, nullptr, "abc");
    // Two writes: the notice, then the new record. The notice counts 1, not 2, because the first
    // failure under the lock went to the hook and only the second was dropped.
    EXPECT_EQ(fake_platform::console_writes(), 2);
    EXPECT_NE(fake_platform::console().find("1 lines dropped"), std::string::npos);
}

TEST_F(AssertTest, RemovedHookIsNotCalled) {
    elog_set_assert_hook(nullptr);
    get_fmt_enabled(BAD_LEVEL, ELOG_FMT_ALL);
    EXPECT_TRUE(hook_calls.empty());
}

}  // namespace
