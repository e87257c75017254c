/*
 * Checks the functions that read a level and a tag back out of a formatted log line. The lines
 * come either from real output, through record_line and the fake console, or from hand-written
 * bytes, some of which end early. A hook gathers failed precondition checks in one shared list,
 * which a test expects to be empty or to hold exactly one entry. Formats, colour and hook are
 * library state shared by the tests, so the fixture sets them anew before each one.
 */
#include <string>
#include <vector>

#include "elog/elog_line.h"
#include "output_fixture.h"

namespace {

struct Report {
    std::string expr;
    std::string func;
};
std::vector<Report> reports;

// Returns normally, so the function whose check failed goes on to its own return value, which the
// tests compare too.
void record_report(const char *expr, const char *func, size_t) { reports.push_back({expr, func}); }

}  // namespace

class LineParse : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // With just the letter and the tag shown, a coloured line is the 8-byte colour string, the
        // letter, then the tag; the offsets expected below rest on this layout.
        for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
            elog_set_fmt(level, ELOG_FMT_LVL | ELOG_FMT_TAG);
        }
        reports.clear();
        elog_set_assert_hook(record_report);
    }
    // Runs even when a failed ASSERT has left the test early, so the hook never outlasts its test.
    void TearDown() override { elog_set_assert_hook(nullptr); }

    // A line as vqlog_output writes it.
    static std::string record_line(uint8_t level, const char *tag, bool color) {
        elog_set_text_color_enabled(color);
        // Clearing first leaves this one record on the console. OutputTest::SetUp turned
        // asynchronous output off, so the text is complete once vqlog_output returns.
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
    // Must come before the table, whose first entry formats its record while the table is being
    // built.
    elog_set_fmt(ELOG_LVL_WARN, ELOG_FMT_ALL);
    // The explicit lengths keep the bytes behind the embedded terminator inside the string, so a
    // search running past the terminator would find a match and fail the case. The literals are
    // split after \0 because "\033" would be read as one octal escape: "\0\0" "33;22m" is 2 + 6 =
    // 8 bytes.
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
        // Kept in a variable because elog_find_tag returns a pointer into this text.
        std::string line = record_line(ELOG_LVL_INFO, tag, true);
        size_t tag_len = 99;
        // The tag starts after 8 colour bytes and 1 level letter, hence offset 9.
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
    // Nine characters are still found in the test above, ten are not: the blank that ends the tag
    // then lies outside the window searched.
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
        // A value no case could yield, to show that a failed search leaves the length untouched.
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
    // Each entry breaks several checks or just the last, and names the one that must be reported:
    // without letters for WARN and VERBOSE, WARN comes first. The colour string alone would give
    // ELOG_LVL_WARN, so the -1 below comes from the failed check.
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
        // Exactly one report means the function stopped at the first failure; ASSERT also guards
        // the index below.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].expr, c.expr);
        EXPECT_EQ(reports[0].func, "elog_find_lvl");
        // Without this, ASSERT would still lack its letter in the third case and be reported
        // instead of WARN.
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
    // Each entry mends one fault of the entry before, so the next check in order is the one to
    // fail. The level's range has to be checked before it indexes enabled_fmt_set.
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

// The read-back of a finished line that the line hook uses: every layout the
// format sets give, coloured or not, and lines it cannot read.
TEST_F(LineParse, LevelAndTagOfEveryLayout) {
    struct Case {
        const char *what;
        size_t fmt;
        bool colour;
        uint8_t level;
        const char *tag;
        int found_level;
        const char *found_tag;  // null: none found
    };
    const Case cases[] = {
        {"stamps and position", ELOG_FMT_ALL, false, ELOG_LVL_ERROR, "net", ELOG_LVL_ERROR, "net"},
        {"stamps, coloured", ELOG_FMT_ALL, true, ELOG_LVL_DEBUG, "db", ELOG_LVL_DEBUG, "db"},
        {"thread stamp only", ELOG_FMT_LVL | ELOG_FMT_TAG | ELOG_FMT_TID, false, ELOG_LVL_INFO, "app",
         ELOG_LVL_INFO, "app"},
        {"no stamps", ELOG_FMT_LVL | ELOG_FMT_TAG, false, ELOG_LVL_WARN, "a", ELOG_LVL_WARN, "a"},
        {"long tag", ELOG_FMT_LVL | ELOG_FMT_TAG | ELOG_FMT_TIME, false, ELOG_LVL_VERBOSE,
         "a_tag_past_ten", ELOG_LVL_VERBOSE, "a_tag_past_ten"},
        {"empty tag", ELOG_FMT_ALL, false, ELOG_LVL_ASSERT, "", ELOG_LVL_ASSERT, ""},
        {"no tag field", ELOG_FMT_LVL | ELOG_FMT_TIME, false, ELOG_LVL_INFO, "app", ELOG_LVL_INFO, nullptr},
        {"no level letter", ELOG_FMT_TAG | ELOG_FMT_TIME, false, ELOG_LVL_INFO, "app", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the record is written and kept until it has been read back, since the reader
        // goes by the format sets too.
        elog_set_fmt(c.level, c.fmt);
        std::string line = record_line(c.level, c.tag, c.colour);
        const char *tag = nullptr;
        size_t tag_len = 0;
        // The length leaves out the line feed that ends the record.
        EXPECT_EQ(elog_line_level_and_tag(line.data(), line.size() - 1, &tag, &tag_len), c.found_level);
        elog_set_fmt(c.level, ELOG_FMT_LVL | ELOG_FMT_TAG);
        // Null means no tag was found; an empty tag is found, with a non-null pointer and length
        // 0.
        if (c.found_tag == nullptr) {
            EXPECT_EQ(tag, nullptr) << line;
        } else {
            ASSERT_NE(tag, nullptr) << line;
            EXPECT_EQ(std::string(tag, tag_len), c.found_tag) << line;
        }
    }
    // Texts that are no record's line, and lines cut short (the format
    // sets show the level and the tag, no stamps).
    const struct {
        std::string text;
        int level;
    } other[] = {{"", -1}, {"x", -1}, {"Q app msg", -1}, {"\x1b[31;22mW app msg", -1},
                 {"\x1b[36;2", -1}, {"Iapp", ELOG_LVL_INFO}, {"I", ELOG_LVL_INFO}};
    // Colour and letter must agree here: 31 is the error colour, so with the letter W the result
    // is -1, whereas elog_find_lvl goes by the colour alone. "Iapp" yields its level but no tag,
    // as no blank ends it.
    for (const auto &o : other) {
        // Unlike elog_find_tag, this function overwrites both outputs when it finds no tag, so the
        // starting values must be gone afterwards.
        const char *tag = "unchanged";
        size_t tag_len = 99;
        EXPECT_EQ(elog_line_level_and_tag(o.text.data(), o.text.size(), &tag, &tag_len), o.level) << o.text;
        EXPECT_EQ(tag, nullptr) << o.text;
        EXPECT_EQ(tag_len, 0u) << o.text;
    }
    EXPECT_TRUE(reports.empty());
}
