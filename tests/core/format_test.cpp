// Record formatting: the line layout, its cut rules and the default formats,
// compared byte for byte against the fixed stamps of the fake platform
// (process 56, thread 78, 7 March 14:05:09.042).
#include <wchar.h>

#include <string>
#include <vector>

#include "elog/elog_port.h"
#include "started_core.h"

namespace {

// Drives the record formatter through vqlog_output and compares whatever reaches the fake console
// with complete expected lines, colour codes and line end included. Tests set the level's format
// flags and the colour switch where the case needs them, emit a record, then read it with
// take_console, which hands over only the text since the last read, so loops can check one record
// at a time. Expected texts rest on the fake platform's fixed clock, process and thread, so a test
// that changes these puts them back. The cut tests share one sum: 1019 bytes of content, then the
// optional colour reset, then the newline.
const std::string ESC = "\x1b";
// Header of a record at ELOG_LVL_INFO, tag "main", default formats.
const std::string INFO_MAIN_HEADER = "I[03-07 14:05:09.042 tid:0078] main  ";

using FormatTest = StartedCore;

// One vqlog_output call and the exact console text it must give. No format is set for these rows,
// so they pin what each level shows by default: info has time and thread, error adds the whole
// position, debug adds the process but leaves out the function.
struct WorkedExample {
    const char *name;
    uint8_t level;
    const char *tag;
    const char *file;
    const char *func;
    // -1 stands for no line number; any other value, 0 and negatives included, is printed where
    // the format asks for a line.
    int32_t line;
    bool color;
    // Passed as the argument of "%s", so a percent sign in it would be plain text.
    const char *message;
    std::string expected;
};

TEST_F(FormatTest, WorkedExamplesWithTheDefaultFormats) {
    const std::vector<WorkedExample> examples = {
        {"info", ELOG_LVL_INFO, "main", "src/app.c", "run", 42, false, "started 4 workers",
         "I[03-07 14:05:09.042 tid:0078] main  started 4 workers\n"},
        {"error in colour", ELOG_LVL_ERROR, "net", "src/net.c", "connect_peer", 88, true, "timeout",
         ESC + "[31;22mE[03-07 14:05:09.042 tid:0078] net   (src/net.c connect_peer:88)timeout" + ESC +
             "[0m\n"},
        {"debug", ELOG_LVL_DEBUG, "main", "src/app.c", "run", 42, false, "x=7",
         "D[03-07 14:05:09.042 pid:0056 tid:0078] main  (src/app.c:42)x=7\n"},
        {"error without position", ELOG_LVL_ERROR, "VQLOGAPI", nullptr, nullptr, -1, false, "disk full",
         "E[03-07 14:05:09.042 tid:0078] VQLOGAPI disk full\n"},
    };
    for (const WorkedExample &ex : examples) {
        SCOPED_TRACE(ex.name);
        // Set in every round, because the switch would otherwise carry over from the coloured
        // example to the next one.
        elog_set_text_color_enabled(ex.color);
        vqlog_output(ex.level, ex.tag, ex.file, ex.func, ex.line, "%s", ex.message);
        EXPECT_EQ(take_console(), ex.expected);
    }
}

TEST_F(FormatTest, ArgumentsAreFormattedIntoTheMessage) {
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "started %d workers", 4);
    EXPECT_EQ(take_console(), INFO_MAIN_HEADER + "started 4 workers\n");
}

// One combination of format flags and arguments. Unlike the worked examples, each row brings its
// own flags, so a row can show one piece of the line alone or beside chosen neighbours.
struct LayoutCase {
    const char *name;
    // Flags joined with |. The group in square brackets appears if time, process or thread is set,
    // the one in round brackets if file, function or line is set, and each group holds just the
    // pieces chosen.
    size_t fmt;
    bool color;
    // Filled with blanks to 5 bytes and then followed by one more, so "a" takes 6 bytes in the
    // line and "abcdef" takes 7. Null prints like the empty tag.
    const char *tag;
    // With the whole position asked for, a null file drops the round brackets altogether, even if
    // function and line are given. A null function only leaves its own place empty, as in
    // "(src/app.c 42)".
    const char *file;
    const char *func;
    int32_t line;
    std::string expected;
};

// Each case sets the format of ELOG_LVL_INFO alone and emits "msg".
TEST_F(FormatTest, LayoutFollowsTheFormatFlags) {
    const size_t POS = ELOG_FMT_FILE | ELOG_FMT_FUNC | ELOG_FMT_LINE;
    const std::string T = "03-07 14:05:09.042";
    const std::vector<LayoutCase> cases = {
        {"no flag", 0, false, "main", "src/app.c", "run", 42, "msg\n"},
        {"no flag, colour", 0, true, "main", "src/app.c", "run", 42, ESC + "[36;22mmsg" + ESC + "[0m\n"},
        {"bits above the line flag select nothing", 0x100, false, "main", "f", "g", 1, "msg\n"},
        {"level letter, no separator", ELOG_FMT_LVL, false, "main", nullptr, nullptr, -1, "Imsg\n"},
        {"time", ELOG_FMT_TIME, false, "main", nullptr, nullptr, -1, "[" + T + "] msg\n"},
        {"process", ELOG_FMT_PID, false, "main", nullptr, nullptr, -1, "[pid:0056] msg\n"},
        {"thread", ELOG_FMT_TID, false, "main", nullptr, nullptr, -1, "[tid:0078] msg\n"},
        {"time and process", ELOG_FMT_TIME | ELOG_FMT_PID, false, "main", nullptr, nullptr, -1,
         "[" + T + " pid:0056] msg\n"},
        {"time and thread", ELOG_FMT_TIME | ELOG_FMT_TID, false, "main", nullptr, nullptr, -1,
         "[" + T + " tid:0078] msg\n"},
        {"process and thread", ELOG_FMT_PID | ELOG_FMT_TID, false, "main", nullptr, nullptr, -1,
         "[pid:0056 tid:0078] msg\n"},
        {"all stamps", ELOG_FMT_TIME | ELOG_FMT_PID | ELOG_FMT_TID, false, "main", nullptr, nullptr, -1,
         "[" + T + " pid:0056 tid:0078] msg\n"},
        {"tag of 5 bytes, no fill", ELOG_FMT_TAG, false, "abcde", nullptr, nullptr, -1, "abcde msg\n"},
        {"tag of 1 byte", ELOG_FMT_TAG, false, "a", nullptr, nullptr, -1, "a     msg\n"},
        {"empty tag, 6 blanks", ELOG_FMT_TAG, false, "", nullptr, nullptr, -1, "      msg\n"},
        {"null tag is the empty tag", ELOG_FMT_TAG, false, nullptr, nullptr, nullptr, -1, "      msg\n"},
        {"tag of 6 bytes, no fill", ELOG_FMT_TAG, false, "abcdef", nullptr, nullptr, -1, "abcdef msg\n"},
        {"file", ELOG_FMT_FILE, false, "main", "src/app.c", "run", 42, "(src/app.c)msg\n"},
        {"function", ELOG_FMT_FUNC, false, "main", "src/app.c", "run", 42, "(run)msg\n"},
        {"function, null", ELOG_FMT_FUNC, false, "main", "src/app.c", nullptr, 42, "()msg\n"},
        {"line", ELOG_FMT_LINE, false, "main", "src/app.c", "run", 42, "(42)msg\n"},
        {"file and function", ELOG_FMT_FILE | ELOG_FMT_FUNC, false, "main", "src/app.c", "run", 42,
         "(src/app.c run)msg\n"},
        {"file and line", ELOG_FMT_FILE | ELOG_FMT_LINE, false, "main", "src/app.c", "run", 42,
         "(src/app.c:42)msg\n"},
        {"function and line", ELOG_FMT_FUNC | ELOG_FMT_LINE, false, "main", "src/app.c", "run", 42,
         "(run:42)msg\n"},
        {"whole position", POS, false, "main", "src/app.c", "run", 42, "(src/app.c run:42)msg\n"},
        {"line -1 keeps the colon", ELOG_FMT_FILE | ELOG_FMT_LINE, false, "main", "src/app.c", "run", -1,
         "(src/app.c:)msg\n"},
        {"null function keeps the blank", POS, false, "main", "src/app.c", nullptr, 42, "(src/app.c 42)msg\n"},
        {"null function, no line", ELOG_FMT_FILE | ELOG_FMT_FUNC, false, "main", "src/app.c", nullptr, 42,
         "(src/app.c )msg\n"},
        {"null file leaves out the group", POS, false, "main", nullptr, "run", 42, "msg\n"},
        {"line 0", ELOG_FMT_LINE, false, "main", "f", nullptr, 0, "(0)msg\n"},
        {"four-digit line", ELOG_FMT_LINE, false, "main", "f", nullptr, 1234, "(1234)msg\n"},
        {"five-digit line", ELOG_FMT_LINE, false, "main", "f", nullptr, 12345, "(12345)msg\n"},
        {"INT_MAX", ELOG_FMT_LINE, false, "main", "f", nullptr, 2147483647, "(2147483647)msg\n"},
        {"INT_MIN", ELOG_FMT_LINE, false, "main", "f", nullptr, INT32_MIN, "(-2147483648)msg\n"},
        {"whole position, long line", POS, false, "main", "src/app.c", "run", 1048576,
         "(src/app.c run:1048576)msg\n"},
        {"line -2", ELOG_FMT_LINE, false, "main", "f", nullptr, -2, "(-2)msg\n"},
        {"line -1 alone", ELOG_FMT_LINE, false, "main", "f", nullptr, -1, "()msg\n"},
        {"every piece, colour", ELOG_FMT_ALL, true, "main", "src/app.c", "run", 42,
         ESC + "[36;22mI[" + T + " pid:0056 tid:0078] main  (src/app.c run:42)msg" + ESC + "[0m\n"},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Format and colour are both set anew for each row, so no row depends on the one before
        // it.
        elog_set_fmt(ELOG_LVL_INFO, c.fmt);
        elog_set_text_color_enabled(c.color);
        vqlog_output(ELOG_LVL_INFO, c.tag, c.file, c.func, c.line, "msg");
        EXPECT_EQ(take_console(), c.expected);
    }
}

// The widest numbers of every kind in one assert record: nothing is cut,
// and nothing of the record around them moves.
TEST_F(FormatTest, WidestNumbersShowWhole) {
    // Seven digits, where the usual stamp is filled with zeros to four: the number must widen the
    // text and not be cut to the usual width.
    fake_platform::set_process_id(4194304);
    // The thread number is shown as a signed 32-bit value, so 0x80000000 comes out as -2147483648,
    // the longest text it can have.
    fake_platform::set_thread_id(0x80000000u);
    // The assert level shows process, thread and whole position by default, so all three wide
    // numbers land in one record without setting a format.
    vqlog_output(ELOG_LVL_ASSERT, "main", "src/app.c", "run", INT32_MIN, "x");
    fake_platform::set_process_id(56);
    fake_platform::set_thread_id(78);
    EXPECT_EQ(take_console(),
              "A[03-07 14:05:09.042 pid:4194304 tid:-2147483648] main  (src/app.c run:-2147483648)x\n");
}

// Both arrays are indexed by the level itself, so their order must follow the level constants from
// ELOG_LVL_ASSERT at 0 to ELOG_LVL_VERBOSE at 5. A new or moved level needs its entry in the same
// place in both.
TEST_F(FormatTest, EachLevelHasItsLetterAndColour) {
    const char *const letters[] = {"A", "E", "W", "I", "D", "V"};
    const char *const colors[] = {"35;22m", "31;22m", "33;22m", "36;22m", "32;22m", "34;22m"};
    elog_set_text_color_enabled(true);
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(static_cast<int>(level));
        elog_set_fmt(level, ELOG_FMT_LVL);
        vqlog_output(level, "main", nullptr, nullptr, -1, "msg");
        EXPECT_EQ(take_console(), ESC + "[" + colors[level] + letters[level] + "msg" + ESC + "[0m\n");
    }
}

// A message length and how much of it survives behind the 37-byte header. Without colour 1019 - 37
// = 982 characters remain; the 8 bytes of the colour start count as content too, which leaves 974.
struct CutCase {
    const char *name;
    bool color;
    size_t message_len;
    size_t shown_len;
};

// The header of the first worked example is 37 bytes; the content before
// colour reset and line end is cut to 1019 bytes.
TEST_F(FormatTest, LongMessagesAreCutToTheLineBuffer) {
    const std::vector<CutCase> cases = {
        {"2000 characters", false, 2000, 982},
        {"2000 characters, colour", true, 2000, 974},
        {"982 characters fit", false, 982, 982},
        {"983 characters lose the last", false, 983, 982},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        // Neighbouring letters differ, so a lost, doubled or shifted byte shows up in the
        // comparison, which a run of one letter could hide.
        for (size_t i = 0; i < c.message_len; i++) message += static_cast<char>('a' + i % 26);
        elog_set_text_color_enabled(c.color);
        vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%s", message.c_str());
        std::string shown = INFO_MAIN_HEADER + message.substr(0, c.shown_len);
        // The reset code and the newline are added after the cut: a long message can never push
        // them out of the line.
        std::string expected = c.color ? ESC + "[36;22m" + shown + ESC + "[0m\n" : shown + "\n";
        EXPECT_EQ(take_console(), expected);
    }
}

// A clock field out of its two places makes the time text longer than the
// usual 18 characters; what follows it moves up, and the content is cut to
// 1019 bytes all the same, short messages and long ones, coloured or not.
TEST_F(FormatTest, WiderTimeTextMovesTheRestOfTheLine) {
    // Month 100 needs three digits, so the time text grows from 18 to 19 characters and the header
    // from 37 to 38.
    fake_platform::set_local_time({2024, 100, 4, 7, 14, 5, 9, 42});
    const std::string time = elog_port_get_time();
    // Stops the test here if the text is not the wider one, since the expected lines below are
    // built from it.
    ASSERT_EQ(time, "100-07 14:05:09.042");
    for (bool color : {false, true}) {
        for (size_t message_len : {size_t{3}, size_t{2000}}) {
            SCOPED_TRACE(std::to_string(message_len) + (color ? " coloured" : ""));
            std::string message(message_len, 'm');
            elog_set_text_color_enabled(color);
            vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%s", message.c_str());
            std::string content = (color ? ESC + "[36;22m" : "") + "I[" + time + " tid:0078] main  " + message;
            // The cut covers colour start, header and message together. Of 2000 characters 1019 -
            // 38 = 981 stay, or 973 with colour; a message of 3 is far below the limit, and substr
            // then returns the content whole.
            std::string expected = content.substr(0, 1019) + (color ? ESC + "[0m" : "") + "\n";
            EXPECT_EQ(take_console(), expected);
        }
    }
    fake_platform::set_local_time({2024, 3, 4, 7, 14, 5, 9, 42});
}

// Checks the totals apart from the bytes: 1019 + 1 for the newline is 1020, and the 4 bytes of the
// colour reset bring it to 1024.
TEST_F(FormatTest, OverflowLinesHaveTheirExactLength) {
    std::string message(2000, 'm');
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%s", message.c_str());
    EXPECT_EQ(take_console().size(), 1020u);
    elog_set_text_color_enabled(true);
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%s", message.c_str());
    EXPECT_EQ(take_console().size(), 1024u);
}

// The tag alone passes the limit, so the cut falls inside it: neither its following blank nor the
// message appears, yet the newline does.
TEST_F(FormatTest, TagLongerThanTheBufferFillsItAndHidesTheMessage) {
    std::string tag(1100, 't');
    elog_set_fmt(ELOG_LVL_INFO, ELOG_FMT_TAG);
    vqlog_output(ELOG_LVL_INFO, tag.c_str(), nullptr, nullptr, -1, "msg");
    EXPECT_EQ(take_console(), std::string(1019, 't') + "\n");
}

// A failed message keeps the overflow's length, blank behind the header, also
// where the formatter wrote part of it: no terminator stops the console
// before the line end, and no bytes of an earlier line show through.
TEST_F(FormatTest, FormattingFailureGivesABlankFullLine) {
    // Fills the line with 'e' first, so that bytes left over in the buffer would be visible in the
    // failed record that follows.
    std::string earlier(2000, 'e');
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%s", earlier.c_str());
    take_console();
    // In the C locale a wide character beyond ASCII cannot be converted, so
    // the message formatting fails.
    const wchar_t unconvertible[] = {0xE9, 0};
    // The Windows C runtime converts or skips such a character instead.
    if (snprintf(nullptr, 0, "%ls", unconvertible) >= 0) GTEST_SKIP() << "no formatting failure here";
    // "partial " can be written before the conversion fails, and it must not appear either: all
    // 1019 - 37 = 982 bytes behind the header are blanks.
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "partial %ls", unconvertible);
    EXPECT_EQ(take_console(), INFO_MAIN_HEADER + std::string(982, ' ') + "\n");
}

// Counts writes instead of text: header, message and newline must go out in a single call, not
// piece by piece.
TEST_F(FormatTest, EachRecordIsOneConsoleWrite) {
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "one");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "two");
    EXPECT_EQ(fake_platform::console_writes(), 2);
}

// A null format gives no output at all, not even a header, and the early way out must not leave
// the output mutex held.
TEST_F(FormatTest, NullFormatDropsTheRecord) {
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, nullptr);
    EXPECT_EQ(fake_platform::console_writes(), 0);
    EXPECT_FALSE(fake_platform::mutex_held());
}

}  // namespace
