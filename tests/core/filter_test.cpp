// Filters and settings: the output switch, the level filter, the per-tag
// level table, the tag and keyword filters and the format sets.
#include <string.h>

#include <string>
#include <vector>

#include "started_core.h"

namespace {

using FilterTest = StartedCore;

// Whether a record at `level` with `tag` produced a line.
bool emitted(uint8_t level, const char *tag) {
    fake_platform::clear_console();
    vqlog_output(level, tag, "src/app.c", "run", 42, "msg");
    return fake_platform::console_writes() == 1;
}

TEST(FilterBeforeStart, EveryRecordIsDroppedUntilStartUp) {
    fake_platform::clear_console();
    vqlog_output(ELOG_LVL_ASSERT, "main", "src/app.c", "run", 42, "msg");
    EXPECT_EQ(fake_platform::console_writes(), 0);
}

TEST_F(FilterTest, OutputSwitch) {
    elog_set_output_enabled(false);
    EXPECT_FALSE(elog_get_output_enabled());
    EXPECT_FALSE(emitted(ELOG_LVL_ASSERT, "main"));
    elog_set_output_enabled(true);
    EXPECT_TRUE(elog_get_output_enabled());
    EXPECT_TRUE(emitted(ELOG_LVL_ASSERT, "main"));
}

TEST_F(FilterTest, LevelFilterKeepsLevelsUpToIt) {
    elog_set_filter_lvl(ELOG_LVL_WARN);
    const bool expected[] = {true, true, true, false, false, false};
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        SCOPED_TRACE(static_cast<int>(level));
        EXPECT_EQ(emitted(level, "main"), expected[level]);
    }
}

TEST_F(FilterTest, PerTagLevelDropsOnlyThatTag) {
    elog_set_filter_tag_lvl("net", ELOG_LVL_ERROR);
    const bool expected[] = {true, true, false, false, false, false};
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        SCOPED_TRACE(static_cast<int>(level));
        EXPECT_EQ(emitted(level, "net"), expected[level]);
        EXPECT_TRUE(emitted(level, "main"));
    }
}

struct TagFilterCase {
    const char *filter;
    const char *tag;
    bool kept;
};

TEST_F(FilterTest, TagFilterKeepsTagsContainingIt) {
    const std::vector<TagFilterCase> cases = {
        {"ma", "main", true},  {"ma", "format", true}, {"main", "mai", false},
        {"main", "main", true}, {"Main", "main", false}, {"", "anything", true},
        {"", "", true},         {"x", "", false},
    };
    for (const TagFilterCase &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.tag);
        elog_set_filter_tag(c.filter);
        EXPECT_EQ(emitted(ELOG_LVL_INFO, c.tag), c.kept);
    }
}

TEST_F(FilterTest, KeywordFilterSearchesTheWholeLine) {
    elog_set_filter_keyword("tid:");
    EXPECT_TRUE(emitted(ELOG_LVL_INFO, "main"));  // the header shows the thread
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_LVL);
    EXPECT_FALSE(emitted(ELOG_LVL_INFO, "main"));
    elog_set_filter_keyword("Imsg");
    EXPECT_TRUE(emitted(ELOG_LVL_INFO, "main"));  // letter and message together
    elog_set_filter_keyword("");
    EXPECT_TRUE(emitted(ELOG_LVL_INFO, "main"));
}

TEST_F(FilterTest, KeywordBeyondTheCutIsNotFound) {
    std::string message(2000, 'm');
    message.replace(1500, 6, "needle");
    elog_set_filter_keyword("needle");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%s", message.c_str());
    EXPECT_EQ(fake_platform::console_writes(), 0);
    message.replace(10, 6, "needle");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%s", message.c_str());
    EXPECT_EQ(fake_platform::console_writes(), 1);
}

TEST_F(FilterTest, KeywordSearchDoesNotLeaveItsTerminatorInTheLine) {
    elog_set_filter_keyword("msg");
    elog_set_fmt(ELOG_LVL_INFO, 0);
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "msg");
    EXPECT_EQ(take_console(), "msg\n");
}

struct FilterTextCase {
    const char *name;
    void (*set)(const char *);
    const char *field;
    size_t field_size;
    const char *given;
    std::string kept;
};

TEST_F(FilterTest, FilterTextsAreCutToTheirFields) {
    const std::vector<FilterTextCase> cases = {
        {"tag of 12", elog_set_filter_tag, elog.filter.tag, sizeof elog.filter.tag, "abcdefghijkl",
         "abcdefghij"},
        {"tag of 3", elog_set_filter_tag, elog.filter.tag, sizeof elog.filter.tag, "abc", "abc"},
        {"tag, null empties", elog_set_filter_tag, elog.filter.tag, sizeof elog.filter.tag, nullptr, ""},
        {"keyword of 20", elog_set_filter_keyword, elog.filter.keyword, sizeof elog.filter.keyword,
         "abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {"keyword, empty", elog_set_filter_keyword, elog.filter.keyword, sizeof elog.filter.keyword, "", ""},
        {"keyword, null empties", elog_set_filter_keyword, elog.filter.keyword,
         sizeof elog.filter.keyword, nullptr, ""},
    };
    for (const FilterTextCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.set("zzzzzzzzzzzzzzzzzzzzzzzz");  // fill the field first
        c.set(c.given);
        EXPECT_EQ(std::string(c.field), c.kept);
        // Past the kept text the field holds nothing but NUL bytes.
        for (size_t i = c.kept.size(); i < c.field_size; i++) EXPECT_EQ(c.field[i], '\0') << i;
    }
}

TEST_F(FilterTest, NullFilterTextsFilterNothing) {
    elog_set_filter(ELOG_LVL_VERBOSE, "zz", "zz");
    EXPECT_FALSE(emitted(ELOG_LVL_INFO, "main"));
    elog_set_filter(ELOG_LVL_VERBOSE, nullptr, nullptr);
    EXPECT_TRUE(emitted(ELOG_LVL_INFO, "main"));
}

TEST_F(FilterTest, SetFilterSetsLevelTagAndKeyword) {
    elog_set_filter(ELOG_LVL_WARN, "net", "peer");
    EXPECT_EQ(elog.filter.level.load(), ELOG_LVL_WARN);
    EXPECT_STREQ(elog.filter.tag, "net");
    EXPECT_STREQ(elog.filter.keyword, "peer");
}

TEST_F(FilterTest, FormatSetAnswersForAnyCommonBit) {
    elog_set_fmt(ELOG_LVL_INFO, 0);
    EXPECT_FALSE(get_fmt_enabled(ELOG_LVL_INFO, ELOG_FMT_ALL));
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TID);
    EXPECT_TRUE(get_fmt_enabled(ELOG_LVL_INFO, ELOG_FMT_TIME | ELOG_FMT_PID | ELOG_FMT_TID));
    EXPECT_FALSE(get_fmt_enabled(ELOG_LVL_INFO, ELOG_FMT_TIME | ELOG_FMT_PID));
    EXPECT_TRUE(get_fmt_enabled(ELOG_LVL_DEBUG, ELOG_FMT_PID));  // other levels keep theirs
}

TEST_F(FilterTest, ColourSwitch) {
    elog_set_text_color_enabled(true);
    EXPECT_TRUE(elog_get_text_color_enabled());
    elog_set_text_color_enabled(false);
    EXPECT_FALSE(elog_get_text_color_enabled());
}

/* ---- the per-tag level table ------------------------------------------- */

using TagLevelTable = StartedCore;

int entries_in_use() {
    int count = 0;
    for (const elog_tag_lvl_filter &entry : elog.filter.tag_lvl) count += entry.in_use ? 1 : 0;
    return count;
}

void expect_entry_free(const elog_tag_lvl_filter &entry) {
    EXPECT_FALSE(entry.in_use);
    EXPECT_EQ(entry.level, 0);
    for (char byte : entry.tag) EXPECT_EQ(byte, '\0');
}

TEST_F(TagLevelTable, LongTagsMatchOnTheirFirstTenCharacters) {
    elog_set_filter_tag_lvl("abcdefghijkl", ELOG_LVL_WARN);
    EXPECT_STREQ(elog.filter.tag_lvl[0].tag, "abcdefghij");
    const std::vector<std::pair<const char *, uint8_t>> lookups = {
        {"abcdefghijkl", ELOG_LVL_WARN}, {"abcdefghij", ELOG_LVL_WARN},
        {"abcdefghijXYZ", ELOG_LVL_WARN}, {"abc", ELOG_LVL_VERBOSE},
        {"abcdefghi", ELOG_LVL_VERBOSE},
    };
    for (const auto &lookup : lookups) {
        EXPECT_EQ(elog_get_filter_tag_lvl(lookup.first), lookup.second) << lookup.first;
    }
}

TEST_F(TagLevelTable, ShortTagsMatchOnlyExactly) {
    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_ERROR);
    EXPECT_EQ(elog_get_filter_tag_lvl("mai"), ELOG_LVL_VERBOSE);
    EXPECT_EQ(elog_get_filter_tag_lvl("mainx"), ELOG_LVL_VERBOSE);
}

TEST_F(TagLevelTable, SettingAgainChangesTheLevelInPlace) {
    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("main", ELOG_LVL_DEBUG);
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_DEBUG);
    EXPECT_EQ(entries_in_use(), 1);
}

TEST_F(TagLevelTable, VerboseDeletesAndFreedEntriesAreReusedLowestFirst) {
    elog_set_filter_tag_lvl("none", ELOG_LVL_VERBOSE);  // no entry: nothing changes
    EXPECT_EQ(entries_in_use(), 0);

    elog_set_filter_tag_lvl("t0", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_WARN);
    elog_set_filter_tag_lvl("t2", ELOG_LVL_INFO);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_VERBOSE);
    elog_set_filter_tag_lvl("t0", ELOG_LVL_VERBOSE);
    expect_entry_free(elog.filter.tag_lvl[0]);
    expect_entry_free(elog.filter.tag_lvl[1]);
    EXPECT_EQ(elog_get_filter_tag_lvl("t1"), ELOG_LVL_VERBOSE);

    elog_set_filter_tag_lvl("new", ELOG_LVL_DEBUG);
    EXPECT_TRUE(elog.filter.tag_lvl[0].in_use);
    EXPECT_STREQ(elog.filter.tag_lvl[0].tag, "new");
    EXPECT_EQ(elog.filter.tag_lvl[0].level, ELOG_LVL_DEBUG);
    EXPECT_EQ(elog_get_filter_tag_lvl("t2"), ELOG_LVL_INFO);
}

TEST_F(TagLevelTable, FullTableDropsANewTag) {
    const char *const tags[] = {"t0", "t1", "t2", "t3", "t4"};
    for (const char *tag : tags) elog_set_filter_tag_lvl(tag, ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t5", ELOG_LVL_WARN);
    EXPECT_EQ(elog_get_filter_tag_lvl("t5"), ELOG_LVL_VERBOSE);
    for (int i = 0; i < ELOG_FILTER_TAG_LVL_MAX_NUM; i++) {
        EXPECT_STREQ(elog.filter.tag_lvl[i].tag, tags[i]);
        EXPECT_EQ(elog.filter.tag_lvl[i].level, ELOG_LVL_ERROR);
    }
}

TEST_F(TagLevelTable, ClearEmptiesEveryEntry) {
    elog_set_filter_tag_lvl("t0", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_WARN);
    elog_clear_filter_tag_lvl();
    for (const elog_tag_lvl_filter &entry : elog.filter.tag_lvl) expect_entry_free(entry);
    EXPECT_EQ(elog_get_filter_tag_lvl("t0"), ELOG_LVL_VERBOSE);
}

// A default level below the global filter's: "I for every tag, D for net".
TEST_F(TagLevelTable, DefaultLevelFiltersTagsWithoutAnEntry) {
    elog_set_filter_tag_lvl_default(ELOG_LVL_INFO);
    EXPECT_FALSE(emitted(ELOG_LVL_DEBUG, "db"));  // while the table is empty too
    elog_set_filter_tag_lvl("net", ELOG_LVL_DEBUG);
    elog_set_filter_lvl(ELOG_LVL_DEBUG);
    EXPECT_EQ(elog_get_filter_tag_lvl("db"), ELOG_LVL_INFO);
    EXPECT_EQ(elog_get_filter_tag_lvl("net"), ELOG_LVL_DEBUG);
    const bool net[] = {true, true, true, true, true, false};
    const bool others[] = {true, true, true, true, false, false};
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        SCOPED_TRACE(static_cast<int>(level));
        EXPECT_EQ(emitted(level, "net"), net[level]);
        EXPECT_EQ(emitted(level, "db"), others[level]);
    }
}

// The default is the table's neutral level: storing it deletes, so that
// VERBOSE can now be stored; entries holding a new default go.
TEST_F(TagLevelTable, DefaultLevelIsTheNeutralLevel) {
    elog_set_filter_tag_lvl("t0", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_WARN);
    elog_set_filter_tag_lvl_default(ELOG_LVL_ERROR);
    expect_entry_free(elog.filter.tag_lvl[0]);
    EXPECT_EQ(elog_get_filter_tag_lvl("t1"), ELOG_LVL_WARN);

    elog_set_filter_tag_lvl("t2", ELOG_LVL_VERBOSE);
    EXPECT_EQ(elog_get_filter_tag_lvl("t2"), ELOG_LVL_VERBOSE);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_ERROR);
    EXPECT_EQ(entries_in_use(), 1);

    elog_clear_filter_tag_lvl();
    EXPECT_EQ(elog_get_filter_tag_lvl("t2"), ELOG_LVL_VERBOSE);
    elog_set_filter_tag_lvl("t3", ELOG_LVL_VERBOSE);
    EXPECT_EQ(entries_in_use(), 0);
}

TEST(TagLevelTableBeforeStart, OperationsAreInert) {
    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    EXPECT_EQ(entries_in_use(), 0);
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
    vqlog_init("x.log");
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
}

}  // namespace
