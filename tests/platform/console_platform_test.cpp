// The real platform's console write: the bytes "%.*s" prints, in one call,
// into standard output in the mode the host gave it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/platform.h"
#include "stdout_capture.h"
#include "test_files.h"

using test_files::read_file;

namespace {

struct WriteCase {
    const char *name;
    std::string text;
    int size;
    std::string printed;
};

}  // namespace

// Standard output goes to a binary file, so the test sees the bytes as the
// library gave them to the stream.
TEST(ConsoleWrite, PrintsWhatPrecisionBoundedStringGives) {
    const WriteCase cases[] = {
        {"whole", "one line\n", 9, "one line\n"},
        {"cut_by_size", "one line\n", 3, "one"},
        {"stops_at_zero_byte", std::string("ab\0cd\n", 6), 6, "ab"},
        {"size_zero", "text", 0, ""},
        {"carriage_return_kept", "a\r\nb\n", 5, "a\r\nb\n"},
        {"long_line", std::string(1023, 'x') + "\n", 1024, std::string(1023, 'x') + "\n"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("console_") + c.name + ".out";
        ASSERT_NE(freopen(path.c_str(), "wb", stdout), nullptr);
        plat_console_write(PLAT_CONSOLE_STDOUT, c.text.data(), c.size);
        fflush(stdout);
        EXPECT_EQ(read_file(path, "rb"), c.printed);
    }
}

// In the C runtime's text mode (the default of a Windows host's stdout) the
// stream may translate line ends; read back in text mode, the lines are the
// ones written.
TEST(ConsoleWriteTextMode, ReadsBackAsWritten) {
    ASSERT_NE(freopen("console_text.out", "w", stdout), nullptr);
    plat_console_write(PLAT_CONSOLE_STDOUT, "first\nsecond\n", 13);
    fflush(stdout);
    EXPECT_EQ(read_file("console_text.out", "r"), "first\nsecond\n");
}
