/*
 * Checks elog_find_lvl and elog_find_tag, which read the level and the tag back from the text of a
 * coloured log line. The fixture reduces every level's format to level letter and tag, and
 * installs a hook that records failed preconditions. Lines either come from vqlog_output through
 * record_line or are spelled out by hand to give short, cut or unknown input. A line that does not
 * parse must give -1 or a null pointer without a report, while a broken precondition must give
 * exactly one report.
 */
#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

struct Report {
    std::string expr;
    std::string func;
};
std::vector<Report> reports;

// Returns to its caller, so the function under test carries on and its return value can be checked
// as well.
void record_report(const char *expr, const char *func, size_t) { reports.push_back({expr, func}); }

}  // namespace

class LineParse : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
            // elog_find_lvl requires the level letter in the format of every level, and with the
            // other fields off the tag follows the letter directly.
            elog_set_fmt(level, ELOG_FMT_LVL | ELOG_FMT_TAG);
        }
        reports.clear();
        elog_set_assert_hook(record_report);
    }
    void TearDown() override { elog_set_assert_hook(nullptr); }

    // A line as vqlog_output writes it.
    static std::string record_line(uint8_t level, const char *tag, bool color) {
        elog_set_text_color_enabled(color);
        fake_platform::clear_console();
        vqlog_output(level, tag, nullptr, nullptr, -1, "message");
        return fake_platform::console();
    }
};

TEST_F(LineParse, FindsTheLevelOfEveryColouredRecord) {
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        SCOPED_TRACE(static_cast<int>(level));
        EXPECT_EQ(elog_find_lvl(record_line(level, "app", true).c_str()), level);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(LineParse, LevelOfOtherLines) {
    struct Case {
        const char *what;
        std::string line;
        int level;
    };
    elog_set_fmt(ELOG_LVL_WARN, ELOG_FMT_ALL);
    // Strings with a zero byte inside need their length spelled out. Literals are split after \0
    // where a digit follows, because \033 would be read as one octal escape.
    const Case cases[] = {
        {"warning record without colour", record_line(ELOG_LVL_WARN, "app", false), -1},
        {"colour string alone", "\x1b[33;22m", ELOG_LVL_WARN},
        {"found by the colour, not the letter", "\x1b[31;22mW", ELOG_LVL_ERROR},
        {"unknown colour", "\x1b[37;22mI app   message\n", -1},
        // Short lines, each followed after its terminator by what would match.
        {"empty line", std::string("\0\0" "33;22m", 8), -1},
        {"escape byte only", std::string("\x1b\0" "33;22m", 8), -1},
        {"colour string one byte short", std::string("\x1b[33;22\0m", 9), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(elog_find_lvl(c.line.c_str()), c.level);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(LineParse, FindsTheTagOfAColouredRecord) {
    for (const char *tag : {"app", "a", "ninechars"}) {
        SCOPED_TRACE(tag);
        std::string line = record_line(ELOG_LVL_INFO, tag, true);
        size_t tag_len = 99;
        // Eight bytes of colour string and the level letter come before the tag, so it starts at
        // offset 9.
        EXPECT_EQ(elog_find_tag(line.c_str(), ELOG_LVL_INFO, &tag_len), line.c_str() + 9);
        EXPECT_EQ(tag_len, strlen(tag));
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(LineParse, NoTagWithoutABlankInItsWindow) {
    struct Case {
        const char *what;
        std::string line;
    };
    // The blank that ends the tag must be among the ten bytes after the level letter: a tag of
    // nine characters fits, one of ten pushes the blank out.
    const Case cases[] = {
        {"tag of ten characters", record_line(ELOG_LVL_INFO, "tencharsxx", true)},
        // Short lines, each followed after its terminator by a blank that
        // would end a tag.
        {"line ends with the level letter", std::string("\x1b[36;22mI\0 ", 11)},
        {"line ends inside the tag", std::string("\x1b[36;22mIab\0 ", 13)},
        {"line ends inside the colour string", std::string("\x1b[36;2\0" "2mIab ", 13)},
        {"empty line", std::string("\0" "[36;22mIab ", 12)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t tag_len = 99;
        EXPECT_EQ(elog_find_tag(c.line.c_str(), ELOG_LVL_INFO, &tag_len), nullptr);
        EXPECT_EQ(tag_len, 99u);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(LineParse, FindLevelReportsItsPreconditionsInOrder) {
    struct Case {
        const char *line;
        std::vector<uint8_t> levels_without_letter;
        std::string expr;
    };
    // The formats are checked from the assert level up, not just for the line's own level: the
    // second row's line has the warning colour, yet the letter missing at assert level is what
    // gets reported, ahead of the one missing at info level.
    const Case cases[] = {
        {nullptr, {ELOG_LVL_ASSERT}, "log"},
        {"\x1b[33;22m", {ELOG_LVL_ASSERT, ELOG_LVL_INFO},
         "elog.enabled_fmt_set[ELOG_LVL_ASSERT] & ELOG_FMT_LVL"},
        {"\x1b[33;22m", {ELOG_LVL_WARN, ELOG_LVL_VERBOSE},
         "elog.enabled_fmt_set[ELOG_LVL_WARN] & ELOG_FMT_LVL"},
        {"\x1b[33;22m", {ELOG_LVL_VERBOSE}, "elog.enabled_fmt_set[ELOG_LVL_VERBOSE] & ELOG_FMT_LVL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        for (uint8_t level : c.levels_without_letter) elog_set_fmt(level, ELOG_FMT_TAG);
        reports.clear();
        EXPECT_EQ(elog_find_lvl(c.line), -1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].expr, c.expr);
        EXPECT_EQ(reports[0].func, "elog_find_lvl");
        // Puts the letter back, or the next row could be reported for this row's levels.
        for (uint8_t level : c.levels_without_letter) elog_set_fmt(level, ELOG_FMT_LVL | ELOG_FMT_TAG);
    }
}

TEST_F(LineParse, FindTagReportsItsPreconditionsInOrder) {
    struct Case {
        const char *line;
        uint8_t level;
        bool with_tag_len;
        std::string expr;
    };
    const char *line = "\x1b[36;22mIapp   message\n";
    elog_set_fmt(ELOG_LVL_DEBUG, ELOG_FMT_LVL);
    // Each row mends what the row before was reported for: the first breaks line, tag_len and
    // level together, and only the line is reported. The level's range is checked before it is
    // used as an index into enabled_fmt_set.
    const Case cases[] = {
        {nullptr, ELOG_LVL_TOTAL_NUM, false, "log"},
        {line, ELOG_LVL_TOTAL_NUM, false, "tag_len"},
        {line, ELOG_LVL_TOTAL_NUM, true, "lvl < ELOG_LVL_TOTAL_NUM"},
        {line, ELOG_LVL_DEBUG, true, "elog.enabled_fmt_set[lvl] & ELOG_FMT_TAG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        reports.clear();
        size_t tag_len = 99;
        EXPECT_EQ(elog_find_tag(c.line, c.level, c.with_tag_len ? &tag_len : nullptr), nullptr);
        EXPECT_EQ(tag_len, 99u);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].expr, c.expr);
        EXPECT_EQ(reports[0].func, "elog_find_tag");
    }
}
