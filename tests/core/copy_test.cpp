// The bounded copies of the line buffer and the ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elog/elog.h"
#include "elog/elog_utils.h"

namespace {

struct StrcpyCase {
    const char *name;
    // The fill level of the 1024-byte line buffer, used only to work out the room left: 1020
    // leaves 4 bytes. It is not added to the destination, so a 16-byte string can stand in for the
    // buffer's tail. At 2000 the room must count as 0, not wrap around.
    size_t line_len;
    const char *src;
    size_t copied;
};

TEST(Strcpy, NeverWritesAtOrPastTheBufferEnd) {
    const std::vector<StrcpyCase> cases = {
        {"fits", 0, "abcdef", 6},
        {"empty source", 1020, "", 0},
        {"cut at the end", 1020, "abcdef", 4},
        {"last byte", 1023, "abcdef", 1},
        {"buffer full", 1024, "abcdef", 0},
        {"beyond the buffer", 2000, "abcdef", 0},
    };
    for (const StrcpyCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dst(16, '#');
        EXPECT_EQ(elog_strcpy(c.line_len, &dst[0], c.src), c.copied);
        EXPECT_EQ(dst.substr(0, c.copied), std::string(c.src).substr(0, c.copied));
        EXPECT_EQ(dst.substr(c.copied), std::string(16 - c.copied, '#'));  // no terminator
    }
}

struct CpylnCase {
    const char *name;
    // A std::string, since one row holds a zero byte that would end a C string early.
    std::string src;
    // May exceed the source as long as a line feed comes first: with 10 asked of "ab\ncd", the
    // copy ends after 3.
    size_t len;
    size_t copied;
};

TEST(Cpyln, CopiesUpToAndIncludingTheFirstLineFeed) {
    const std::vector<CpylnCase> cases = {
        {"stops after the line feed", "ab\ncd", 10, 3},
        {"limit before the line feed", "ab\ncd", 2, 2},
        {"limit on the line feed", "ab\ncd", 3, 3},
        {"no line feed", "abcd", 4, 4},
        {"zero bytes are copied", std::string("a\0b\n", 4), 10, 4},
        {"nothing asked", "ab\n", 0, 0},
        {"line feed first", "\nab", 3, 1},
    };
    for (const CpylnCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dst(16, '#');
        EXPECT_EQ(elog_cpyln(&dst[0], c.src.data(), c.len), c.copied);
        EXPECT_EQ(dst.substr(0, c.copied), c.src.substr(0, c.copied));
        EXPECT_EQ(dst.substr(c.copied), std::string(16 - c.copied, '#'));
    }
}

TEST(Memcpy, CopiesTheCountAndReturnsTheDestination) {
    char dst[8] = "#######";
    EXPECT_EQ(elog_memcpy(dst, "ab\0cd", 5), dst);
    EXPECT_EQ(std::string(dst, 7), std::string("ab\0cd##", 7));
    EXPECT_EQ(elog_memcpy(dst, "zz", 0), dst);
    // The copy of zero bytes returned the destination but left its first byte alone.
    EXPECT_EQ(dst[0], 'a');
}

// Each byte written is the next one read, so 'a' spreads over positions 1 to 4 while "fg" stays. A
// copy that preserved the source, like memmove, would give "aabcdfg" instead.
TEST(Memcpy, OverlappingUpwardCopyRunsFromTheLowestAddress) {
    char buf[8] = "abcdefg";
    elog_memcpy(buf + 1, buf, 4);  // byte by byte upward: the first byte repeats
    EXPECT_STREQ(buf, "aaaaafg");
}

}  // namespace
