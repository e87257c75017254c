// The library from a host's side: each scenario runs the api_host program
// through liblog-1 in a fresh directory, with its standard output and
// standard error captured, and the test compares that output, the log file
// and the platform library's counters with what the scenario must leave.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log_chain.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path, std::ios::openmode mode = std::ios::binary) {
    std::ifstream in(path, mode);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One run of the host in a directory of its own.
struct host_run {
    fs::path dir;
    int status;
    std::string out;
    std::string err;

    // The log under that name with its rotated files, oldest first.
    std::string file(const char *name) const { return log_chain::read_chain((dir / name).string()); }
    bool has(const char *name) const { return fs::exists(dir / name); }

    // The count the host reported on standard error as "<what> N".
    int counter(const std::string &what) const {
        std::smatch m;
        std::regex pattern("(^|\n)" + what + " (-?\\d+)\n");
        return std::regex_search(err, m, pattern) ? std::stoi(m[2]) : -1;
    }
};

host_run run_host(const std::string &args) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = make_scratch_dir("vqlog-host-" + std::string(test->name()) + "-");
    if (dir.empty()) ADD_FAILURE() << "no scratch directory";
    fs::current_path(dir);
    std::string command = "\"" VQLOG_API_HOST "\" " + args + " >stdout.txt 2>stderr.txt";
    host_run run{dir, std::system(command.c_str()), "", ""};
    run.out = read_file(dir / "stdout.txt", std::ios::in);
    run.err = read_file(dir / "stderr.txt", std::ios::in);
    return run;
}

void remove_run(const host_run &run) {
    fs::current_path(run.dir.parent_path());
    if (!::testing::Test::HasFailure()) fs::remove_all(run.dir);
}

const std::string TIME = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
const std::string PID = R"(pid:\d{4,})";
const std::string TID = R"(tid:\d{4,})";
const std::string SRC = R"(\S*api_host\.c)";

struct scenario {
    const char *name;
    const char *log;        // the log file that must hold the lines
    const char *absent;     // a log file that must not be created, or null
    int sleeps;             // VQ_SleepMs calls, or -1 when any number will do
    std::vector<std::string> lines;  // patterns of the output's lines, in order
};

void PrintTo(const scenario &s, std::ostream *os) { *os << s.name; }

class HostScenario : public ::testing::TestWithParam<scenario> {};

TEST_P(HostScenario, PrintsAndLogsItsLines) {
    const scenario &s = GetParam();
    host_run run = run_host(s.name);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> out = lines_of(run.out);
    ASSERT_EQ(out.size(), s.lines.size()) << run.out;
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_TRUE(std::regex_match(out[i], std::regex(s.lines[i])))
            << "line " << i << ": " << out[i] << "\npattern: " << s.lines[i];
    }
    EXPECT_EQ(run.out.empty() ? 0 : run.out.back(), run.out.empty() ? 0 : '\n');
    ASSERT_TRUE(run.has(s.log));
    EXPECT_TRUE(log_chain::same_text(run.file(s.log), run.out));
    if (s.absent != nullptr) {
        EXPECT_FALSE(run.has(s.absent));
    }
    EXPECT_EQ(run.counter("live"), 0);
    if (s.sleeps >= 0) {
        EXPECT_EQ(run.counter("sleeps"), s.sleeps);
    }
    remove_run(run);
}

std::string host_info(const std::string &message) { return "I\\[" + TIME + " " + TID + "\\] host  " + message; }

std::string error_log(const std::string &message) {
    return "E\\[" + TIME + " " + TID + "\\] VQLOGAPI " + message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostScenario,
    ::testing::Values(
        scenario{"startup", "host.log", nullptr, -1,
                 {"A\\[" + TIME + " " + PID + " " + TID + "\\] host  \\(" + SRC +
                      " every_level:\\d+\\)assert 0",
                  "E\\[" + TIME + " " + TID + "\\] host  \\(" + SRC + " every_level:\\d+\\)error 1",
                  "W\\[" + TIME + " " + TID + "\\] host  warn 2",
                  "I\\[" + TIME + " " + TID + "\\] host  info 3",
                  "D\\[" + TIME + " " + PID + " " + TID + "\\] host  \\(" + SRC + ":\\d+\\)debug 4",
                  "V\\[" + TIME + " " + PID + " " + TID + "\\] host  \\(" + SRC +
                      ":\\d+\\)verbose 5"}},
        scenario{"second_init", "first.log", "second.log", -1, {host_info("after second init")}},
        scenario{"reset_init", "first.log", "second.log", -1,
                 {host_info("before reset"), host_info("while re-armed"), host_info("after reset")}},
        scenario{"wait_drained", "host.log", nullptr, 0, {}},
        scenario{"flush_before_init", "host.log", nullptr, -1, {host_info("after flush")}},
        scenario{"errlog_percent", "host.log", nullptr, -1,
                 {error_log("disk 100% full: %s %d %n \\(second error\\)")}},
        scenario{"errlog_lines", "host.log", nullptr, -1,
                 {error_log("Access denied\\."), error_log("first line"), error_log("second line"),
                  error_log("third"), error_log("fourth")}},
        scenario{"errlog_empty", "host.log", nullptr, 0, {}},
        scenario{"errlog_alloc_fails", "host.log", nullptr, -1,
                 {host_info("between"), error_log("kept for later")}},
        scenario{"before_init", "host.log", nullptr, -1, {host_info("first after init")}}),
    [](const ::testing::TestParamInfo<scenario> &p) { return std::string(p.param.name); });

/* ---- threads ------------------------------------------------------------ */

struct record_id {
    int thread;
    int round;
    int number;
};

// The notice of lines dropped for a full queue, byte for byte but for the
// time and thread number; its count is the first group.
const std::regex drop_notice("W\\[" + TIME + " " + TID +
                             "\\] elog  ([1-9]\\d*) lines dropped \\(output queue full\\)");

// Checks that every line of `text` is one whole record of the threads
// scenario or a notice of dropped lines, and that each thread's records come
// in the order it emitted them, none twice; returns how many records there
// are, and adds the notices' counts to `told_dropped`.
size_t check_records(const std::string &text, int pad, size_t *told_dropped = nullptr) {
    const std::regex record("I\\[" + TIME + " " + TID + "\\] burst t(\\d+) r(\\d+) n(\\d+) \\.{" +
                            std::to_string(pad) + "}");
    std::map<int, std::pair<int, int>> last;  // thread -> (round, number)
    size_t count = 0;
    for (const std::string &line : lines_of(text)) {
        std::smatch m;
        if (told_dropped != nullptr && std::regex_match(line, m, drop_notice)) {
            *told_dropped += std::stoul(m[1]);
            continue;
        }
        if (!std::regex_match(line, m, record)) {
            ADD_FAILURE() << "not a whole record: " << line.substr(0, 120);
            continue;
        }
        record_id id{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
        auto seen = last.find(id.thread);
        if (seen != last.end()) {
            EXPECT_LT(seen->second, std::make_pair(id.round, id.number))
                << "out of order or twice: " << line.substr(0, 80);
        }
        last[id.thread] = {id.round, id.number};
        count++;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return count;
}

struct threads_case {
    int threads;
    int rounds;
    int records;
    int pad;
    bool wait;  // the host waits for the ring after each round

    std::string args() const {
        std::ostringstream s;
        s << "threads " << threads << " " << rounds << " " << records << " " << pad << " " << wait;
        return s.str();
    }
    size_t total() const { return static_cast<size_t>(threads) * rounds * records; }
};

// Runs a case whose rounds the host waits for: every record reaches the
// console whole, once and in order, and the chain of files holds the same.
// `rotates`: the case writes past the size limit, so host.log.0 exists.
void expect_every_record_in_the_chain(const threads_case &c, bool rotates) {
    host_run run = run_host(c.args());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(check_records(run.out, c.pad), c.total());
    EXPECT_EQ(run.has("host.log.0"), rotates);
    EXPECT_TRUE(log_chain::same_text(run.file("host.log"), run.out));
    remove_run(run);
}

// 8 threads of 10 records of about 100 bytes: 8000 bytes, which the ring
// holds whole, and the host waits between rounds.
TEST(HostThreads, BurstsThatFitTheRingArriveWholeOnceAndInOrder) {
    expect_every_record_in_the_chain(threads_case{8, 20, 10, 40, true}, false);
}

// Rounds of 8 records of about 950 bytes, which fit the ring, 5.5 MB in
// all: past the file's 5 MiB limit, so the file rotates, and the chain of
// files, oldest first, holds every line once and in order.
TEST(HostThreads, LinesPastTheSizeLimitAreAllInTheChain) {
    expect_every_record_in_the_chain(threads_case{1, 720, 8, 900, true}, true);
}

// Lines of about 950 bytes from 8 threads at once, 23 MB in all: the queue
// holds the burst, so every line is written, whole, and the file (rotated
// several times) holds what the console got.
TEST(HostThreads, BurstOfLongLinesArrivesWhole) {
    threads_case c{8, 1, 3000, 900, false};
    host_run run = run_host(c.args());
    ASSERT_EQ(run.status, 0) << run.err;
    size_t told_dropped = 0;
    size_t written = check_records(run.out, c.pad, &told_dropped);
    EXPECT_EQ(written, c.total());
    EXPECT_EQ(told_dropped, 0u);
    EXPECT_TRUE(log_chain::same_text(run.file("host.log"), run.out));
    remove_run(run);
}

// Threads that log, are joined, and a return from main without a wait: the
// end of the process writes every line they queued to the file. One thread of 5,000 records of about 100 bytes; four threads.
TEST(HostThreads, ReturnFromMainWithoutWaitingLosesNothing) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const int records = 5000 / threads;
        std::ostringstream args;
        args << "threads_no_wait " << threads << " " << records << " 60";
        host_run run = run_host(args.str());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(check_records(run.file("host.log"), 60), static_cast<size_t>(threads * records));
        // On Windows the lines written in the process detach reach the file
        // alone; the console still holds only whole records, in order.
        check_records(run.out, 60);
        remove_run(run);
    }
}

// A wait returns once the lines queued before it are written, while another
// thread keeps logging for two seconds.
TEST(HostThreads, WaitReturnsWhileAnotherThreadLogs) {
    host_run run = run_host("wait_while_logging");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.counter("logger running after wait"), 1);
    EXPECT_NE(run.file("host.log").find("before the wait\n"), std::string::npos);
    remove_run(run);
}

}  // namespace
