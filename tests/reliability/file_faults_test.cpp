// The log file sink under file system faults, on the real platform: no
// crash, no hang, the console goes on, and what reaches a file is whole
// lines.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "temp_dir.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"

namespace {

// Long enough that every line reaches the cut: each line is 1020 bytes.
constexpr size_t kLong = 1100;
// Lines enough to fill a pipe's buffer (64 KiB) three times over.
constexpr int kFifoRecords = 200;
// Far longer than any run of the test needs, on any machine.
constexpr unsigned kWatchdogSeconds = 60;

// Emits `count` records of one thread from `first` on, waiting for each.
void emit_waiting(int first, int count) {
    for (int seq = first; seq < first + count; seq++) {
        log_lines::emit(0, seq, kLong);
        vqlog_waitLogOutput();
    }
}

// Starts the library on `name` with its console captured, and shrinks the
// rotation limit so that a few lines pass it.
void start(const char *name, uint64_t max_size) {
    vqlog_init(name);
    configure_sink(name, max_size, ELOG_FILE_MAX_ROTATE);
}

void expect_records(const std::string &text, int count, const char *where) {
    SCOPED_TRACE(where);
    log_lines::report r = log_lines::check(text, 1);
    EXPECT_TRUE(r.ends_whole);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    EXPECT_EQ(r.lines, count);
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Log files that cannot be opened or written: the console gets every line,
// after the warning of a file that cannot be opened.
struct unusable_file {
    const char *what;
    const char *name;
    std::function<void()> prepare;
    bool unopened;
};

// The console's text without its first line, which must be the warning of a
// log file that cannot be opened.
std::string without_unopened_warning(const std::string &console) {
    size_t end = console.find('\n');
    std::string first = console.substr(0, end);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(W\[[^\]]+\] elog  cannot open log file ".+": .+; lines are counted until a log file opens)")))
        << first;
    return end == std::string::npos ? "" : console.substr(end + 1);
}

// Test names and failure messages show the case by its name.
void PrintTo(const unusable_file &file, std::ostream *out) { *out << file.what; }

class UnusableLogFile : public testing::TestWithParam<unusable_file> {};

}  // namespace

TEST_P(UnusableLogFile, ConsoleGoesOn) {
    TempDir dir;
    GetParam().prepare();
    {
        log_lines::stdout_capture capture("console.txt");
        start(GetParam().name, 4096);
        emit_waiting(0, 20);
    }
    std::string console = read_file("console.txt");
    expect_records(GetParam().unopened ? without_unopened_warning(console) : console, 20, "console");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnusableLogFile,
    testing::Values(
        unusable_file{"PathIsADirectory", "d.log", [] { ASSERT_EQ(mkdir("d.log", 0755), 0); }, true},
        unusable_file{"DirectoryMissing", "nodir/x.log", [] {}, true},
        unusable_file{"WritesFail", "/dev/full", [] {}, false}),
    [](const testing::TestParamInfo<unusable_file> &info) { return info.param.what; });

// The writer looks at the name before each write: the first record after
// the removal goes to a new file under the name. Nothing is moved.
TEST(Faults, LogFileRemovedWhileLogging) {
    TempDir dir;
    {
        log_lines::stdout_capture capture("console.txt");
        start("r.log", 4096);
        emit_waiting(0, 2);
        ASSERT_EQ(unlink("r.log"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        emit_waiting(2, 1);
        emit_waiting(3, 3);
    }
    expect_records(read_file("console.txt"), 6, "console");
    expect_records(read_file("r.log"), 4, "new file");
    EXPECT_NE(access("r.log.0", F_OK), 0) << "a file was moved though the name was missing";
}

// A directory that cannot be replaced at the end of the chain refuses the
// rotation: every numbered file stays where it is, and the current file
// keeps its name and its lines.
TEST(Faults, NumberedFileIsADirectory) {
    TempDir dir;
    for (int n = 0; n <= 8; n++) write_file("c.log." + std::to_string(n), "old " + std::to_string(n) + "\n");
    ASSERT_EQ(mkdir("c.log.9", 0755), 0);
    write_file("c.log.9/keep", "kept\n");
    {
        log_lines::stdout_capture capture("console.txt");
        start("c.log", 1000);
        emit_waiting(0, 2);
    }
    expect_records(read_file("console.txt"), 2, "console");
    EXPECT_TRUE(is_directory("c.log.9"));
    EXPECT_EQ(read_file("c.log.9/keep"), "kept\n");
    for (int n = 0; n <= 8; n++) {
        EXPECT_EQ(read_file("c.log." + std::to_string(n)), "old " + std::to_string(n) + "\n")
            << "c.log." << n;
    }
    expect_records(read_file("c.log"), 2, "c.log");
}

// A FIFO that nobody reads under the log name: the open does not wait for a
// reader, and once the pipe is full the writes fail instead of blocking the
// writer, so every wait returns, a fork in the middle of a burst returns,
// and the console gets every line. A writer that blocked would hold the
// test until the alarm ended it.
TEST(Faults, FifoThatNobodyReads) {
    TempDir dir;
    ASSERT_EQ(mkfifo("f.log", 0644), 0);
    alarm(kWatchdogSeconds);
    int child_status = -1;
    {
        log_lines::stdout_capture capture("console.txt");
        start("f.log", 4096);
        emit_waiting(0, kFifoRecords);
        for (int seq = kFifoRecords; seq < 2 * kFifoRecords; seq++) log_lines::emit(0, seq, kLong);
        pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, &child_status, 0);
        vqlog_waitLogOutput();
    }
    alarm(0);
    EXPECT_TRUE(WIFEXITED(child_status)) << child_status;
    log_lines::report r = log_lines::check(read_file("console.txt"), 1);
    EXPECT_EQ(r.bad + r.duplicates + r.out_of_order, 0) << r.first_problem;
    // Lines that found the queue full are told in a notice.
    EXPECT_EQ(r.lines + r.told_dropped, 2 * kFifoRecords);
}
