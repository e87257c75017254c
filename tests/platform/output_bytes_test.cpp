// Through the shared library: the console and the log file receive the same
// bytes, line by line, with the layout and the local time of the record.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <regex>
#include <string>
#include <vector>

#include "VQLOGAPI.h"
#include "stdout_capture.h"
#include "test_files.h"

using test_files::read_file;

namespace {

// The lines of `text` that contain `marker`, each with its line feed.
std::vector<std::string> lines_with(const std::string &text, const std::string &marker) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        if (line.find(marker) != std::string::npos) lines.push_back(line);
        start = end;
    }
    return lines;
}

// "MM-DD hh:mm:ss", the stamp's text up to the seconds, of the local time now.
std::string local_stamp_now() {
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    char text[32];
    strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
    return text;
}

// Standard output in the mode given, into a file of the marker's name, and a
// fresh log file of that name; the lines of the marker that the console and
// the log file received, and the local time before and after the records.
struct Captured {
    std::vector<std::string> console;
    std::vector<std::string> file;
    std::string before;
    std::string after;
};

Captured emit_records(const char *stdout_mode, const char *read_mode, const std::string &marker) {
    Captured result;
    const std::string console_name = marker + ".out";
    const std::string log_name = marker + ".log";
    remove(log_name.c_str());
    EXPECT_NE(freopen(console_name.c_str(), stdout_mode, stdout), nullptr);
    vqlog_init(log_name.c_str());
    result.before = local_stamp_now();
    vqlog_output(ELOG_LVL_INFO, "bytes", "src/bytes.c", "emit", 12, "%s one %d", marker.c_str(), 1);
    vqlog_output(ELOG_LVL_WARN, "bytes", "src/bytes.c", "emit", 13, "%s two %s", marker.c_str(),
                 "100%");
    vqlog_output(ELOG_LVL_DEBUG, "bytes", "src/bytes.c", "emit", 14, "%s three", marker.c_str());
    vqlog_output(ELOG_LVL_ERROR, "bytes", "src/bytes.c", "emit", 15, "%s four", marker.c_str());
    vqlog_waitLogOutput();
    result.after = local_stamp_now();
    fflush(stdout);
    result.console = lines_with(read_file(console_name, read_mode), marker);
    result.file = lines_with(read_file(log_name, "rb"), marker);
    return result;
}

}  // namespace

TEST(OutputBytes, ConsoleAndLogFileReceiveTheSameBytes) {
    Captured got = emit_records("wb", "rb", "binary");
    ASSERT_EQ(got.file.size(), 4u);
    EXPECT_EQ(got.console, got.file);
    for (const std::string &line : got.file) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
}

// A text-mode stdout (the default on Windows) may end its lines differently,
// but read back in text mode it holds the lines of the log file.
TEST(OutputBytes, TextModeConsoleHoldsTheSameLines) {
    Captured got = emit_records("w", "r", "text");
    ASSERT_EQ(got.file.size(), 4u);
    EXPECT_EQ(got.console, got.file);
}

TEST(OutputBytes, LinesShowTheLocalTimeAndTheThread) {
    Captured got = emit_records("wb", "rb", "layout");
    ASSERT_EQ(got.file.size(), 4u);
    const std::regex info(R"(I\[(\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3} tid:\d{4,5}\] bytes layout one 1\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(got.file[0], match, info)) << got.file[0];
    EXPECT_LE(got.before, match[1].str());
    EXPECT_GE(got.after, match[1].str());
    EXPECT_TRUE(std::regex_match(
        got.file[1], std::regex(R"(W\[[-0-9 :.]{18} tid:\d{4,5}\] bytes layout two 100%\n)")))
        << got.file[1];
    EXPECT_TRUE(std::regex_match(
        got.file[2],
        std::regex(R"(D\[[-0-9 :.]{18} pid:\d{4,5} tid:\d{4,5}\] bytes \(src/bytes\.c:14\)layout three\n)")))
        << got.file[2];
}

// A line with a zero byte is cut there on the console, and every later line
// of the same write is still printed; the file keeps the line whole.
TEST(OutputBytes, ConsoleCutsALineAtItsZeroByteAndPrintsTheLinesAfter) {
    const std::string marker = "zero";
    ASSERT_NE(freopen("zero.out", "wb", stdout), nullptr);
    remove("zero.log");
    vqlog_init("zero.log");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%s ab%c%s", marker.c_str(), 0, "cd");
    const int later = 100;
    for (int n = 0; n < later; n++) vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%s %d", marker.c_str(), n);
    vqlog_waitLogOutput();
    fflush(stdout);
    std::vector<std::string> console = lines_with(read_file("zero.out", "rb"), marker);
    std::vector<std::string> file = lines_with(read_file("zero.log", "rb"), marker);
    ASSERT_EQ(file.size(), static_cast<size_t>(later + 1));
    ASSERT_EQ(console.size(), file.size());
    const std::string cut = file[0].substr(0, file[0].find('\0'));
    EXPECT_EQ(file[0], cut + std::string("\0cd\n", 4));
    EXPECT_EQ(console[0], cut + "\n");
    for (int n = 1; n <= later; n++) EXPECT_EQ(console[n], file[n]);
}
