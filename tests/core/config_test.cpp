// The parsers of the environment's settings, each over a table of texts.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "elog/elog_config.h"

namespace {

// Runs texts through four parsers, each of which returns whether it accepts the text and writes
// its result through a pointer. Each table loop gives every row a fresh output holding a known
// value, so a refused text can be shown to have left it alone. A parsed level list is compared as
// one line of text, which describe() builds from the table and its off flag; the other results are
// compared directly. These letters are indexed by level, from 0 for assert to 5 for verbose, so
// their order must follow the level numbers.
const char LETTERS[] = "AEWIDV";

// A parsed list as "L" for the default level (or "off"), then " tag=L" per
// tag, in the order of the tags.
std::string describe(const elog_level_list &list) {
    std::vector<std::string> tags;
    for (const elog_tag_lvl_filter &entry : list.table.entries) {
        // A freed slot is skipped whatever its other fields hold.
        if (entry.in_use) tags.push_back(std::string(" ") + entry.tag + "=" + LETTERS[entry.level]);
    }
    std::sort(tags.begin(), tags.end());
    // Only the default's letter gives way to "off"; tag entries still follow, as in "off net=D".
    std::string text = list.off ? std::string("off") : std::string(1, LETTERS[list.table.default_level]);
    for (const std::string &tag : tags) text += tag;
    return text;
}

struct levels_case {
    const char *text;
    const char *parsed;   // as describe() gives it, or null: refused
    // Neither this nor bad is compared for a refused row.
    const char *dropped;  // the items the table could not take
    const char *bad;      // the items left out because they do not parse
};

TEST(ConfigLevels, ParsesLevelsAndTagLevelsAsTheTableStoresThem) {
    const levels_case cases[] = {
        {"I", "I", "", ""},
        {"v", "V", "", ""},
        {"assert", "A", "", ""},
        {"Error", "E", "", ""},
        {"WARN", "W", "", ""},
        {"info", "I", "", ""},
        {"debug", "D", "", ""},
        {"verbose", "V", "", ""},
        {" \tw ", "W", "", ""},
        {"I,net=D,db=E", "I db=E net=D", "", ""},
        {" I , net = D ", "I net=D", "", ""},
        {"net=E", "V net=E", "", ""},                      // the default level stays
        {"E,net=V", "E net=V", "", ""},
        {"I,net=I", "I", "", ""},                          // the default level deletes
        {"I,net=D,net=E", "I net=E", "", ""},              // a later item replaces
        {"I,net=D,net=I", "I", "", ""},
        {"E,abcdefghijKLM=D", "E abcdefghij=D", "", ""},   // cut to the table's tag
        {"E,abcdefghij1=D,abcdefghij2=W", "E abcdefghij=W", "", ""},
        {"E,a=D,b=D,c=D,d=D,e=D,f=W,g=V", "E a=D b=D c=D d=D e=D", "f=W,g=V", ""},
        {"E,a=D,b=D,c=D,d=D,e=D,a=E,f=W", "E b=D c=D d=D e=D f=W", "", ""},  // a freed entry is reused
        {"warning", "W", "", ""},
        {"err", "E", "", ""},
        {"critical", "A", "", ""},
        {"FATAL", "A", "", ""},
        {"trace", "V", "", ""},
        {"off", "off", "", ""},
        {"Off,net=D", "off net=D", "", ""},
        // Items that do not parse are left out and listed; the others apply.
        {"I,net=X,db=E", "I db=E", "", "net=X"},
        {"loud,net=D", "V net=D", "", "loud"},
        {"I,D", "I", "", "D"},
        {"net=D,I", "V net=D", "", "I"},
        {"I,net=off", "I", "", "net=off"},
        {"I,net=D,db", "I net=D", "", "db"},
        {"I,=D,net=,a=D=E", "I", "", "=D,net=,a=D=E"},
        {"I,,net=D,", "I net=D", "", ""},  // empty items are passed over
        {",I", "I", "", ""},
        // Nothing that parses: refused whole.
        {"", nullptr, "", ""},
        {"X", nullptr, "", ""},
        {"II", nullptr, "", ""},
        {"information", nullptr, "", ""},
        {"net=X,=D", nullptr, "", ""},
        {"net=D=E", nullptr, "", ""},
    };
    for (const levels_case &c : cases) {
        SCOPED_TRACE(c.text);
        elog_level_list list = {};
        // E differs from the V that a text without a level gives. "net=E" must come out as "V
        // net=E"; had the table kept this E, the item would have matched the default and left no
        // entry.
        elog_tag_lvl_table_clear(list.table, ELOG_LVL_ERROR);
        bool parsed = elog_config_parse_levels(c.text, &list);
        EXPECT_EQ(parsed, c.parsed != nullptr);
        if (c.parsed == nullptr) {
            EXPECT_EQ(describe(list), "E");  // left alone
            continue;
        }
        EXPECT_EQ(describe(list), c.parsed);
        EXPECT_STREQ(list.dropped, c.dropped);
        EXPECT_STREQ(list.bad, c.bad);
    }
}

// However many items the table drops, their list stays in its room, cut
// with "...".
TEST(ConfigLevels, DroppedItemsAreCutToTheirRoom) {
    std::string text = "I";
    // tag0 to tag4 fill the five entries, so tag5 is the first dropped. The 55 dropped items would
    // need 434 characters with their commas.
    for (int i = 0; i < 60; i++) text += ",tag" + std::to_string(i) + "=D";
    elog_level_list list = {};
    ASSERT_TRUE(elog_config_parse_levels(text.c_str(), &list));
    for (const elog_tag_lvl_filter &entry : list.table.entries) EXPECT_TRUE(entry.in_use);
    std::string dropped = list.dropped;
    // Searching backwards from position 0 can match only there, so this tests the prefix.
    EXPECT_EQ(dropped.rfind("tag5=D,tag6=D,", 0), 0u) << dropped;
    // Strictly less, because the terminating zero needs a byte too.
    EXPECT_LT(dropped.size(), sizeof list.dropped);
    EXPECT_EQ(dropped.substr(dropped.size() - 3), "...");
}

TEST(ConfigConsole, TakesTheThreeChoices) {
    const struct {
        const char *text;
        bool parsed;
        elog_console console;
    } cases[] = {
        {"stdout", true, ELOG_CONSOLE_STDOUT}, {"STDERR", true, ELOG_CONSOLE_STDERR},
        {" Off ", true, ELOG_CONSOLE_OFF},     {"", false, ELOG_CONSOLE_STDERR},
        {"console", false, ELOG_CONSOLE_STDERR}, {"stdout2", false, ELOG_CONSOLE_STDERR},
        {"std out", false, ELOG_CONSOLE_STDERR}, {"0", false, ELOG_CONSOLE_STDERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Refused rows expect this starting value back.
        elog_console console = ELOG_CONSOLE_STDERR;
        EXPECT_EQ(elog_config_parse_console(c.text, &console), c.parsed);
        EXPECT_EQ(console, c.console);
    }
}

// The limits are tested from both sides: 2^64 / 2^20 is 17592186044416, so one less is the largest
// count of M that fits in 64 bits. Zero is refused, with or without a unit.
TEST(ConfigRotateSize, TakesBytesWithBinaryUnits) {
    const struct {
        const char *text;
        bool parsed;
        uint64_t size;
    } cases[] = {
        {"1", true, 1},
        {"1024", true, 1024},
        {"1K", true, 1024},
        {"1k", true, 1024},
        {"5M", true, 5242880},
        {" 2k ", true, 2048},
        {"18446744073709551615", true, UINT64_MAX},
        {"17592186044415M", true, 17592186044415ull * 1048576},
        {"18446744073709551616", false, 7},
        {"17592186044416M", false, 7},
        {"0", false, 7},
        {"0K", false, 7},
        {"", false, 7},
        {"K", false, 7},
        {"1G", false, 7},
        {"1KB", false, 7},
        {"1 K", false, 7},
        {"-1", false, 7},
        {"+1", false, 7},
        {"1.5M", false, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted row yields 7, so finding it afterwards means nothing was written.
        uint64_t size = 7;
        EXPECT_EQ(elog_config_parse_size(c.text, &size), c.parsed);
        EXPECT_EQ(size, c.size);
    }
}

// Unlike a size, a count may be 0, and it takes no unit. Numbers above 1000 are refused rather
// than lowered to it, even one too long for 64 bits.
TEST(ConfigRotateFiles, TakesACountUpToItsBound) {
    const struct {
        const char *text;
        bool parsed;
        int32_t files;
    } cases[] = {
        {"0", true, 0},       {"10", true, 10},     {" 3 ", true, 3},
        {"1000", true, 1000}, {"1001", false, 7},   {"-1", false, 7},
        {"", false, 7},       {"1K", false, 7},     {"99999999999999999999", false, 7},
        {"two", false, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t files = 7;
        EXPECT_EQ(elog_config_parse_files(c.text, &files), c.parsed);
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace
