// Filters and settings: the output switch, the level filter, the per-tag
// level table, the tag and keyword filters and the format sets.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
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
    for (const elog_tag_lvl_filter &entry : elog.filter.tag_lvl.entries) count += entry.in_use ? 1 : 0;
    return count;
}

void expect_entry_free(const elog_tag_lvl_filter &entry) {
    EXPECT_FALSE(entry.in_use);
    EXPECT_EQ(entry.level, 0);
    for (char byte : entry.tag) EXPECT_EQ(byte, '\0');
}

TEST_F(TagLevelTable, LongTagsMatchOnTheirFirstTenCharacters) {
    elog_set_filter_tag_lvl("abcdefghijkl", ELOG_LVL_WARN);
    EXPECT_STREQ(elog.filter.tag_lvl.entries[0].tag, "abcdefghij");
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
    expect_entry_free(elog.filter.tag_lvl.entries[0]);
    expect_entry_free(elog.filter.tag_lvl.entries[1]);
    EXPECT_EQ(elog_get_filter_tag_lvl("t1"), ELOG_LVL_VERBOSE);

    elog_set_filter_tag_lvl("new", ELOG_LVL_DEBUG);
    EXPECT_TRUE(elog.filter.tag_lvl.entries[0].in_use);
    EXPECT_STREQ(elog.filter.tag_lvl.entries[0].tag, "new");
    EXPECT_EQ(elog.filter.tag_lvl.entries[0].level, ELOG_LVL_DEBUG);
    EXPECT_EQ(elog_get_filter_tag_lvl("t2"), ELOG_LVL_INFO);
}

TEST_F(TagLevelTable, FullTableDropsANewTag) {
    const char *const tags[] = {"t0", "t1", "t2", "t3", "t4"};
    for (const char *tag : tags) elog_set_filter_tag_lvl(tag, ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t5", ELOG_LVL_WARN);
    EXPECT_EQ(elog_get_filter_tag_lvl("t5"), ELOG_LVL_VERBOSE);
    for (int i = 0; i < ELOG_FILTER_TAG_LVL_MAX_NUM; i++) {
        EXPECT_STREQ(elog.filter.tag_lvl.entries[i].tag, tags[i]);
        EXPECT_EQ(elog.filter.tag_lvl.entries[i].level, ELOG_LVL_ERROR);
    }
}

TEST_F(TagLevelTable, ClearEmptiesEveryEntry) {
    elog_set_filter_tag_lvl("t0", ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl("t1", ELOG_LVL_WARN);
    elog_clear_filter_tag_lvl();
    for (const elog_tag_lvl_filter &entry : elog.filter.tag_lvl.entries) expect_entry_free(entry);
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
    expect_entry_free(elog.filter.tag_lvl.entries[0]);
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

/* ---- look-ups while another thread changes the table ------------------ */

unsigned level_bit(uint8_t level) { return 1u << level; }

// The levels the changing thread ever gives a tag, and a record level that
// every one of them drops (or none). Each tag's entry levels are its own, so
// that a level read from a torn table (another tag's entry, or the default
// for a tag whose entry was missed) is none of them.
struct ChangingTag {
    const char *tag;
    unsigned levels;
    int never_kept;
};

const ChangingTag changing_tags[] = {
    // Always has an entry, whose level changes in place.
    {"keep", level_bit(ELOG_LVL_ASSERT) | level_bit(ELOG_LVL_ERROR), ELOG_LVL_WARN},
    // Set, then deleted by storing the default.
    {"churn_w", level_bit(ELOG_LVL_WARN) | level_bit(ELOG_LVL_INFO) | level_bit(ELOG_LVL_DEBUG),
     ELOG_LVL_VERBOSE},
    {"churn_v", level_bit(ELOG_LVL_VERBOSE) | level_bit(ELOG_LVL_INFO) | level_bit(ELOG_LVL_DEBUG), -1},
    // Set to DEBUG, then deleted by DEBUG becoming the default.
    {"churn_d", level_bit(ELOG_LVL_INFO) | level_bit(ELOG_LVL_DEBUG), ELOG_LVL_VERBOSE},
    // Never has an entry: the default alone.
    {"absent", level_bit(ELOG_LVL_INFO) | level_bit(ELOG_LVL_DEBUG), ELOG_LVL_VERBOSE},
};
const size_t CHANGING_TAGS = sizeof changing_tags / sizeof changing_tags[0];

struct TagAndLevel {
    const char *tag;
    uint8_t level;
};

const TagAndLevel churn_w = {"churn_w", ELOG_LVL_WARN};
const TagAndLevel churn_v = {"churn_v", ELOG_LVL_VERBOSE};

// One round of changes, from and back to the default INFO with "keep" alone
// in the table. The order varies, so that entries take different slots and
// "keep" different places among the entries in use.
void change_table(int round) {
    const TagAndLevel &first = round % 3 == 0 ? churn_w : churn_v;
    const TagAndLevel &second = round % 3 == 0 ? churn_v : churn_w;
    elog_set_filter_tag_lvl("keep", round % 2 == 0 ? ELOG_LVL_ASSERT : ELOG_LVL_ERROR);
    elog_set_filter_tag_lvl(first.tag, first.level);
    if (round % 5 == 0) elog_set_filter_tag_lvl("churn_d", ELOG_LVL_DEBUG);
    elog_set_filter_tag_lvl(second.tag, second.level);
    elog_set_filter_tag_lvl("churn_d", ELOG_LVL_DEBUG);
    elog_set_filter_tag_lvl_default(ELOG_LVL_DEBUG);  // deletes churn_d
    elog_set_filter_tag_lvl((round % 2 == 0 ? first : second).tag, ELOG_LVL_DEBUG);
    elog_set_filter_tag_lvl_default(ELOG_LVL_INFO);
    elog_set_filter_tag_lvl((round % 2 == 0 ? second : first).tag, ELOG_LVL_INFO);
}

// Records of several threads pass through the filter while another thread
// keeps changing the table: every look-up gives a level that the table held
// for the tag at some moment, and no record at a level that all of those
// drop comes out. The readers go on until the table has changed many times.
TEST_F(TagLevelTable, LookUpsWhileTheTableChangesSeeOnlyLevelsItHeld) {
    const int READERS = 3;
    const int LOOKUPS = 20000;
    const int MIN_ROUNDS = 500;
    elog_clear_filter_tag_lvl();
    elog_set_filter_tag_lvl("churn_w", ELOG_LVL_WARN);
    elog_set_filter_tag_lvl("keep", ELOG_LVL_ASSERT);
    elog_set_filter_tag_lvl("churn_w", ELOG_LVL_VERBOSE);  // deleted: "keep" is not first
    elog_set_filter_tag_lvl_default(ELOG_LVL_INFO);

    std::atomic<int> rounds{0};
    std::atomic<bool> readers_done{false};
    std::atomic<int> wrong[CHANGING_TAGS] = {};
    std::atomic<int> wrong_level[CHANGING_TAGS] = {};
    std::thread changer([&] {
        for (int round = 0; !readers_done.load(); round++) {
            change_table(round);
            rounds.store(round + 1);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; r++) {
        readers.emplace_back([&] {
            for (int i = 0; i < LOOKUPS || rounds.load() < MIN_ROUNDS; i++) {
                for (size_t t = 0; t < CHANGING_TAGS; t++) {
                    const ChangingTag &c = changing_tags[t];
                    uint8_t level = elog_get_filter_tag_lvl(c.tag);
                    if (level > ELOG_LVL_VERBOSE || (c.levels & level_bit(level)) == 0) {
                        wrong[t]++;
                        wrong_level[t].store(level);
                    }
                    if (c.never_kept >= 0) {
                        vqlog_output(static_cast<uint8_t>(c.never_kept), c.tag, nullptr, nullptr, -1, "x");
                    }
                }
            }
        });
    }
    for (std::thread &reader : readers) reader.join();
    readers_done.store(true);
    changer.join();

    EXPECT_GE(rounds.load(), MIN_ROUNDS);
    for (size_t t = 0; t < CHANGING_TAGS; t++) {
        EXPECT_EQ(wrong[t].load(), 0) << changing_tags[t].tag << " read as level " << wrong_level[t].load();
    }
    EXPECT_EQ(fake_platform::console_writes(), 0) << take_console();
}

TEST(TagLevelTableBeforeStart, OperationsAreInert) {
    elog_set_filter_tag_lvl("main", ELOG_LVL_ERROR);
    EXPECT_EQ(entries_in_use(), 0);
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
    vqlog_init("x.log");
    EXPECT_EQ(elog_get_filter_tag_lvl("main"), ELOG_LVL_VERBOSE);
}

}  // namespace
