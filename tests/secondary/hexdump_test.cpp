/*
 * Checks the exact text that elog_hexdump writes to the console: a header with the name and offset
 * range, hex columns, then the bytes as characters. It also pins down which filters apply, how
 * overlong lines are cut, when the output lock is taken and that the largest dumps end. Tests call
 * the function and compare the fake console's write log, where each dump line is one write. The 20
 * bytes of EXAMPLE, two lines at width 16, are shared by several tests.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include "output_fixture.h"

namespace {

const uint8_t EXAMPLE[] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'e', 'x',
                           ' ', 'd', 'u', 'm', 'p', '!', 0x0D, 0x0A, 0x00, 0x7F};

// The example's first line after its header, and its second line.
const std::string EXAMPLE_BODY_1 = "48 65 6C 6C 6F 2C 20 68  65 78 20 64 75 6D 70 21    Hello, hex dump!\n";
// The header gives the full 16-byte range though only four bytes remain, and blanks stand in for
// the missing columns so that the characters line up with those of the first line.
const std::string EXAMPLE_LINE_2 =
    "D/HEX rx: 0010-001F: 0D 0A 00 7F                                         ....\n";

std::string example_line_1(const std::string &name) {
    return "D/HEX " + name + ": 0000-000F: " + EXAMPLE_BODY_1;
}

}  // namespace

using HexDump = OutputTest;

TEST_F(HexDump, WorkedExampleByteForByte) {
    elog_hexdump("rx", 16, EXAMPLE, sizeof EXAMPLE);
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 2u);
    // 21 bytes of header, 16 columns of 3, two group gaps of 1, a separator of 2, 16 characters
    // and the line feed make 90; the second line has 12 characters fewer, so 78.
    EXPECT_EQ(log[0].size, 90);
    EXPECT_EQ(log[0].text, example_line_1("rx"));
    EXPECT_EQ(log[1].size, 78);
    EXPECT_EQ(log[1].text, EXAMPLE_LINE_2);
}

TEST_F(HexDump, LinesOfOtherWidths) {
    struct Case {
        const char *what;
        uint8_t width;
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;
    };
    // A column is two digits and a blank, one more blank follows the 8th and the 16th column, and
    // two blanks precede the characters. So width 8 shows four blanks before the text and width 4
    // shows three.
    const Case cases[] = {
        {"width 8: the group gap stands before the separator", 8,
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'},
         {"D/HEX d: 0000-0007: 41 42 43 44 45 46 47 48    ABCDEFGH\n",
          "D/HEX d: 0008-000F: 49 4A                      IJ\n"}},
        {"a count that is a multiple of the width leaves no partly empty line", 4,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
         {"D/HEX d: 0000-0003: 61 62 63 64   abcd\n", "D/HEX d: 0004-0007: 65 66 67 68   efgh\n"}},
        {"the printable range ends at 0x20 and 0x7E", 4,
         {0x1F, 0x20, 0x7E, 0x7F},
         {"D/HEX d: 0000-0003: 1F 20 7E 7F   . ~.\n"}},
        {"width 1", 1, {'z', 0xFF}, {"D/HEX d: 0000-0000: 7A   z\n", "D/HEX d: 0001-0001: FF   .\n"}},
        {"width 20: one gap after the 8th and the 16th column only", 20,
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?', '@', 'A', 'B', 'C'},
         {"D/HEX d: 0000-0013: 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F  40 41 42 43   "
          "0123456789:;<=>?@ABC\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_platform::clear_console();
        elog_hexdump("d", c.width, c.bytes.data(), static_cast<uint16_t>(c.bytes.size()));
        EXPECT_EQ(writes(), c.lines);
    }
}

TEST_F(HexDump, LevelAndTagFilters) {
    struct Case {
        uint8_t level;
        const char *tag_filter;
        const char *name;
        bool written;
    };
    // The dump counts as debug level, so it needs a level filter of debug or verbose. The tag
    // filter matches any part of the name: "x" is found in "rx", but "rxq" is not.
    const Case cases[] = {
        {ELOG_LVL_ASSERT, "", "rx", false},  {ELOG_LVL_WARN, "", "rx", false},
        {ELOG_LVL_INFO, "", "rx", false},    {ELOG_LVL_DEBUG, "", "rx", true},
        {ELOG_LVL_VERBOSE, "", "rx", true},  {ELOG_LVL_VERBOSE, "rx", "rx", true},
        {ELOG_LVL_VERBOSE, "rx", "my_rx_buf", true}, {ELOG_LVL_VERBOSE, "x", "rx", true},
        {ELOG_LVL_VERBOSE, "tx", "rx", false}, {ELOG_LVL_DEBUG, "rxq", "rx", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("level ") + std::to_string(c.level) + ", tag filter \"" +
                     c.tag_filter + "\", name " + c.name);
        fake_platform::clear_console();
        elog_set_filter(c.level, c.tag_filter, "");
        elog_hexdump(c.name, 16, EXAMPLE, sizeof EXAMPLE);
        EXPECT_EQ(fake_platform::console_writes(), c.written ? 2 : 0);
    }
}

TEST_F(HexDump, PerTagLevelAndKeywordFiltersDoNotApply) {
    elog_set_filter_tag_lvl("rx", ELOG_LVL_ASSERT);
    elog_set_filter_keyword("absent");
    elog_hexdump("rx", 16, EXAMPLE, sizeof EXAMPLE);
    EXPECT_EQ(fake_platform::console_writes(), 2);
}

TEST_F(HexDump, WholeDumpUnderOneHoldOfTheLock) {
    int locks = fake_platform::mutex_locks();
    elog_hexdump("rx", 4, EXAMPLE, sizeof EXAMPLE);
    EXPECT_EQ(fake_platform::mutex_locks() - locks, 1);
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 5u);
    for (const auto &write : log) EXPECT_TRUE(write.mutex_held);
    EXPECT_FALSE(fake_platform::mutex_held());
}

TEST_F(HexDump, CountOfZeroWritesNoLineButTakesTheLock) {
    int locks = fake_platform::mutex_locks();
    elog_hexdump("rx", 16, EXAMPLE, 0);
    EXPECT_EQ(fake_platform::console_writes(), 0);
    EXPECT_EQ(fake_platform::mutex_locks() - locks, 1);
    EXPECT_FALSE(fake_platform::mutex_held());
}

TEST_F(HexDump, WritesNothingForOutputOffWidthZeroOrNullArguments) {
    int locks = fake_platform::mutex_locks();
    elog_hexdump("rx", 0, EXAMPLE, sizeof EXAMPLE);
    elog_hexdump(nullptr, 16, EXAMPLE, sizeof EXAMPLE);
    elog_hexdump("rx", 16, nullptr, sizeof EXAMPLE);
    // Switched off last, since the calls above would otherwise write nothing for this reason
    // alone.
    elog_set_output_enabled(false);
    elog_hexdump("rx", 16, EXAMPLE, sizeof EXAMPLE);
    EXPECT_EQ(fake_platform::console_writes(), 0);
    // An unchanged lock count shows that these calls return before locking, unlike a dump of zero
    // bytes.
    EXPECT_EQ(fake_platform::mutex_locks(), locks);
}

// A header at or past the line buffer's size leaves its first 1023 bytes and
// the line feed; a shorter one loses the columns that do not fit.
TEST_F(HexDump, HeaderThatFillsTheLineBuffer) {
    // The header is 19 bytes plus the name, so these lengths give headers of 1119, 1024, 1023 and
    // 1014 bytes. The last leaves room for 9 more bytes, the three columns 48 65 6C, before the
    // line feed.
    for (size_t name_len : {1100u, 1005u, 1004u, 995u}) {
        SCOPED_TRACE(name_len);
        fake_platform::clear_console();
        std::string name(name_len, 'n');
        elog_hexdump(name.c_str(), 16, EXAMPLE, 16);
        auto log = fake_platform::console_write_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].size, 1024);
        EXPECT_EQ(log[0].text, example_line_1(name).substr(0, 1023) + "\n");
    }
}

// The offset does not wrap at 16 bits: the last line's header shows the full
// end offset, and the dump ends.
TEST_F(HexDump, LargestDumpsEndAtAnyWidth) {
    struct Case {
        uint8_t width;
        size_t lines;
        std::string last_header;
    };
    // At width 200 the last of 328 lines starts at 327 * 200 = 65400 = FF78, and its range ends at
    // 65599 = 1003F, past the data. At width 16 the offset after the last line is 65536, which a
    // 16-bit counter would turn into 0, so the dump would start over.
    const Case cases[] = {
        {16, 4096, "D/HEX big: FFF0-FFFF: "},
        {200, 328, "D/HEX big: FF78-1003F: "},
        {255, 257, "D/HEX big: FF00-FFFE: "},
    };
    std::vector<uint8_t> bytes(65535, 0x41);
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.width));
        fake_platform::clear_console();
        elog_hexdump("big", c.width, bytes.data(), 65535);
        auto texts = writes();
        ASSERT_EQ(texts.size(), c.lines);
        EXPECT_EQ(texts.back().substr(0, c.last_header.size()), c.last_header);
    }
}

TEST_F(HexDump, GoesThroughTheRingWhenAsynchronous) {
    elog_async_enabled(true);
    elog_hexdump("rx", 16, EXAMPLE, sizeof EXAMPLE);
    // With asynchronous output the console may lag behind the call, so it is read only after the
    // wait.
    vqlog_waitLogOutput();
    EXPECT_EQ(fake_platform::console(), example_line_1("rx") + EXAMPLE_LINE_2);
}
