// The environment's settings from a host's side: each case runs config_host
// in a fresh directory with its variables set, and compares the log file,
// standard output and standard error with the lines the case must leave.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <list>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const char *const VARIABLES[] = {"VQLOG_LEVEL", "VQLOG_CONSOLE", "VQLOG_FILE", "VQLOG_ROTATE_SIZE",
                                 "VQLOG_ROTATE_FILES"};

// putenv keeps the very text it is given on POSIX, so each one is kept. An
// empty value counts as unset for the library.
void put_env(const std::string &name, const std::string &value) {
    static std::list<std::string> kept;
    kept.push_back(name + "=" + value);
    putenv(&kept.back()[0]);
}

// Text mode: a Windows host's console lines end in "\r\n" on its stream.
std::string read_file(const fs::path &path) { return test_files::read_file(path.string(), "r"); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A record's line as "L tag message", its header's stamps left out.
std::string record_of(const std::string &line) {
    static const std::regex layout(R"(([AEWIDV])\[[^\]]*\] (\S+) +(.*))");
    std::smatch m;
    if (!std::regex_match(line, m, layout)) return "unexpected line: " + line;
    return m[1].str() + " " + m[2].str() + " " + m[3].str();
}

std::vector<std::string> records_of(const std::string &text) {
    std::vector<std::string> records;
    for (const std::string &line : lines_of(text)) records.push_back(record_of(line));
    return records;
}

using env_list = std::vector<std::pair<const char *, std::string>>;

struct host_run {
    fs::path dir;
    int status;
    std::string out;
    std::string err;
    std::string buffering;
};

// Runs the host in a directory of its own, made with the subdirectories
// `dirs`, with exactly `env` set among the library's variables.
host_run run_host(const env_list &env, const std::string &name, const char *mode,
                  const std::vector<std::string> &dirs = {}) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::path dir = make_scratch_dir("vqlog-config-" + test.substr(test.find('/') + 1) + "-");
    if (dir.empty()) ADD_FAILURE() << "no scratch directory";
    for (const std::string &sub : dirs) fs::create_directories(dir / sub);
    fs::current_path(dir);
    for (const char *variable : VARIABLES) put_env(variable, "");
    for (const auto &setting : env) put_env(setting.first, setting.second);
    // One quoted word only: the Windows shell takes the quotes of a command
    // with more apart. The names hold no blanks.
    std::string command = "\"" VQLOG_CONFIG_HOST "\" " + name + " " + mode + " >stdout.txt 2>stderr.txt";
    host_run run{dir, std::system(command.c_str()), "", "", ""};
    for (const char *variable : VARIABLES) put_env(variable, "");
    run.out = read_file(dir / "stdout.txt");
    run.err = read_file(dir / "stderr.txt");
    run.buffering = read_file(dir / "buffering.txt");
    return run;
}

void remove_run(const host_run &run) {
    fs::current_path(run.dir.parent_path());
    if (!::testing::Test::HasFailure()) fs::remove_all(run.dir);
}

// The records of the levels mode: each tag's levels up to the most verbose
// one kept, given per tag (net, db, app) as a letter, or '-' for none.
std::vector<std::string> level_records(const char *kept) {
    static const char *const tags[] = {"net", "db", "app"};
    static const std::string letters = "AEWIDV";
    std::vector<std::string> records;
    for (int t = 0; t < 3; t++) {
        if (kept[t] == '-') continue;
        for (size_t level = 0; level <= letters.find(kept[t]); level++) {
            records.push_back(std::string(1, letters[level]) + " " + tags[t] + " " + tags[t] + " " +
                              letters[level]);
        }
    }
    return records;
}

// 150 characters: far past the host's 19, within what Windows takes
// without long-path support.
const std::string LONG_DIR = "logs/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" +
                             std::string(40, 'c');
const std::string LONG_PATH = LONG_DIR + "/from-env.log";
const std::string REFUSED = "logs-of-my-host/app.log";  // 23 characters

std::string escaped(const std::string &text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

const std::string REFUSED_WARNING = escaped(
    "W elog log file name \"" + REFUSED +
    "\" is longer than 19 characters: logging to App.log instead; set VQLOG_FILE to choose a "
    "longer path");

struct env_case {
    const char *name;
    env_list env;
    std::string init_name;
    std::string log;                    // the file that holds the lines
    const char *console;                // "stdout", "stderr" or "off"
    const char *kept;                   // the most verbose level kept for net, db, app
    std::vector<std::string> warnings;  // patterns of the warning records that come first
    bool buffered;                      // the host's buffering of standard output stays
};

void PrintTo(const env_case &c, std::ostream *os) { *os << c.name; }

class EnvCase : public ::testing::TestWithParam<env_case> {};

TEST_P(EnvCase, LeavesItsLinesInTheFileAndOnTheConsole) {
    const env_case &c = GetParam();
    host_run run = run_host(c.env, c.init_name, "levels", {LONG_DIR});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> records = records_of(read_file(run.dir / c.log));
    std::vector<std::string> expected = level_records(c.kept);
    ASSERT_EQ(records.size(), c.warnings.size() + expected.size()) << read_file(run.dir / c.log);
    for (size_t i = 0; i < c.warnings.size(); i++) {
        EXPECT_TRUE(std::regex_match(records[i], std::regex(c.warnings[i])))
            << records[i] << "\npattern: " << c.warnings[i];
    }
    EXPECT_EQ(std::vector<std::string>(records.begin() + c.warnings.size(), records.end()), expected);

    const std::string file = read_file(run.dir / c.log);
    const std::string console = std::string(c.console);
    EXPECT_EQ(run.out, (console == "stdout" ? file : "") + "host line\n");
    EXPECT_EQ(run.err, console == "stderr" ? file : "");
    EXPECT_EQ(run.buffering, c.buffered ? "buffered\n" : "unbuffered\n");
    if (c.log != c.init_name && !c.init_name.empty()) {
        EXPECT_FALSE(fs::exists(run.dir / c.init_name));
    }
    remove_run(run);
}

std::string ignored(const char *variable, const std::string &value) {
    return "W elog ignored " + std::string(variable) + "=\"" + escaped(value) + "\": expected .+";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvCase,
    ::testing::Values(
        env_case{"unset", {}, "host.log", "host.log", "stdout", "VVV", {}, false},
        env_case{"level_letter", {{"VQLOG_LEVEL", "W"}}, "host.log", "host.log", "stdout", "WWW", {},
                 false},
        env_case{"level_word", {{"VQLOG_LEVEL", "Debug"}}, "host.log", "host.log", "stdout", "DDD",
                 {}, false},
        env_case{"tag_levels", {{"VQLOG_LEVEL", "I,net=D,db=E"}}, "host.log", "host.log", "stdout",
                 "DEI", {}, false},
        env_case{"tag_levels_only", {{"VQLOG_LEVEL", "net=E"}}, "host.log", "host.log", "stdout",
                 "EVV", {}, false},
        env_case{"tag_more_verbose", {{"VQLOG_LEVEL", "E,db=V"}}, "host.log", "host.log", "stdout",
                 "EVE", {}, false},
        env_case{"table_full",
                 {{"VQLOG_LEVEL", "E,t1=D,t2=D,t3=D,t4=D,t5=D,net=D"}},
                 "host.log", "host.log", "stdout", "EEE",
                 {"W elog VQLOG_LEVEL: the per-tag level table holds 5 tags; ignored net=D"}, false},
        env_case{"bad_level", {{"VQLOG_LEVEL", "loud"}}, "host.log", "host.log", "stdout", "VVV",
                 {ignored("VQLOG_LEVEL", "loud")}, false},
        env_case{"bad_level_items_left_out", {{"VQLOG_LEVEL", "I,net,db=X,app=E"}}, "host.log",
                 "host.log", "stdout", "IIE",
                 {"W elog VQLOG_LEVEL: ignored net,db=X: expected .+"}, false},
        env_case{"level_words", {{"VQLOG_LEVEL", "warning,net=trace,db=err"}}, "host.log",
                 "host.log", "stdout", "VEW", {}, false},
        env_case{"level_fatal", {{"VQLOG_LEVEL", "fatal,db=critical"}}, "host.log", "host.log",
                 "stdout", "AAA", {}, false},
        env_case{"level_off", {{"VQLOG_LEVEL", "off"}}, "host.log", "host.log", "stdout", "---",
                 {}, false},
        env_case{"level_off_after_warnings", {{"VQLOG_LEVEL", "off,net=loud"}}, "host.log",
                 "host.log", "stdout", "---",
                 {"W elog VQLOG_LEVEL: ignored net=loud: expected .+"}, false},
        env_case{"console_stdout", {{"VQLOG_CONSOLE", "stdout"}}, "host.log", "host.log", "stdout",
                 "VVV", {}, false},
        env_case{"console_stderr", {{"VQLOG_CONSOLE", "stderr"}}, "host.log", "host.log", "stderr",
                 "VVV", {}, true},
        env_case{"console_off", {{"VQLOG_CONSOLE", "off"}}, "host.log", "host.log", "off", "VVV", {},
                 true},
        env_case{"bad_console", {{"VQLOG_CONSOLE", "loud"}}, "host.log", "host.log", "stdout", "VVV",
                 {ignored("VQLOG_CONSOLE", "loud")}, false},
        env_case{"file", {{"VQLOG_FILE", LONG_PATH}}, "host.log", LONG_PATH, "stdout", "VVV", {},
                 false},
        env_case{"file_too_long", {{"VQLOG_FILE", std::string(5000, 'x')}}, "host.log", "host.log",
                 "stdout", "VVV",
                 {"W elog ignored VQLOG_FILE=\"x{0,200}(\\.\\.\\.)?\" \\(5000 bytes\\): expected .+"},
                 false},
        env_case{"refused_name", {}, REFUSED, "App.log", "stdout", "VVV", {REFUSED_WARNING}, false},
        env_case{"refused_name_to_stderr", {{"VQLOG_CONSOLE", "stderr"}}, REFUSED, "App.log",
                 "stderr", "VVV", {REFUSED_WARNING}, true},
        env_case{"refused_name_with_file", {{"VQLOG_FILE", "chosen.log"}}, REFUSED, "chosen.log",
                 "stdout", "VVV", {}, false},
        env_case{"warnings_above_the_level",
                 {{"VQLOG_LEVEL", "E"}, {"VQLOG_CONSOLE", "loud"}, {"VQLOG_ROTATE_SIZE", "0"}},
                 REFUSED, "App.log", "stdout", "EEE",
                 {REFUSED_WARNING, ignored("VQLOG_CONSOLE", "loud"), ignored("VQLOG_ROTATE_SIZE", "0")},
                 false}),
    [](const ::testing::TestParamInfo<env_case> &p) { return std::string(p.param.name); });

/* ---- rotation ------------------------------------------------------------ */

struct rotate_case {
    const char *name;
    env_list env;
    int numbered;                       // numbered files host.log.0 .. that must exist
    std::vector<std::string> warnings;  // patterns of the warning records
};

void PrintTo(const rotate_case &c, std::ostream *os) { *os << c.name; }

class RotateCase : public ::testing::TestWithParam<rotate_case> {};

// 40 lines of about 120 bytes, each written before the next: with a limit
// of 1K the file is rotated every nine lines or so.
TEST_P(RotateCase, KeepsItsNumberedFiles) {
    const rotate_case &c = GetParam();
    host_run run = run_host(c.env, "host.log", "lines");
    ASSERT_EQ(run.status, 0) << run.err;

    for (int n = 0; n < c.numbered; n++) {
        fs::path numbered = run.dir / ("host.log." + std::to_string(n));
        ASSERT_TRUE(fs::exists(numbered)) << numbered;
        EXPECT_GT(fs::file_size(numbered), 1024u) << numbered;
        EXPECT_LT(fs::file_size(numbered), 1024u + 1024u) << numbered;
    }
    EXPECT_FALSE(fs::exists(run.dir / ("host.log." + std::to_string(c.numbered))));

    // Without numbered files every line stays in the one file.
    std::vector<std::string> records = records_of(read_file(run.dir / "host.log"));
    size_t warnings = c.warnings.size();
    ASSERT_GE(records.size(), warnings);
    for (size_t i = 0; i < warnings; i++) {
        EXPECT_TRUE(std::regex_match(records[i], std::regex(c.warnings[i])))
            << records[i] << "\npattern: " << c.warnings[i];
    }
    if (c.numbered == 0) {
        EXPECT_EQ(records.size(), warnings + 40);
    } else {
        EXPECT_LT(records.size(), 40u);
        EXPECT_EQ(records.back(), "I app line 39 " + std::string(80, '0'));
    }
    remove_run(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotateCase,
    ::testing::Values(
        rotate_case{"unset", {}, 0, {}},
        rotate_case{"size_and_files", {{"VQLOG_ROTATE_SIZE", "1K"}, {"VQLOG_ROTATE_FILES", "2"}}, 2,
                    {}},
        rotate_case{"size_in_bytes", {{"VQLOG_ROTATE_SIZE", "1024"}, {"VQLOG_ROTATE_FILES", "3"}}, 3,
                    {}},
        rotate_case{"no_numbered_files", {{"VQLOG_ROTATE_SIZE", "1k"}, {"VQLOG_ROTATE_FILES", "0"}},
                    0, {}},
        rotate_case{"bad_values",
                    {{"VQLOG_ROTATE_SIZE", "12Q"}, {"VQLOG_ROTATE_FILES", "1001"}},
                    0,
                    {ignored("VQLOG_ROTATE_SIZE", "12Q"), ignored("VQLOG_ROTATE_FILES", "1001")}}),
    [](const ::testing::TestParamInfo<rotate_case> &p) { return std::string(p.param.name); });

/* ---- a log file that cannot be opened ---------------------------------- */

struct unopened_case {
    const char *name;
    env_list env;
    std::string init_name;
    std::vector<std::string> dirs;  // made in the run's directory first
    std::string path;               // pattern of the end of the path the report names
    int lost;                       // the records and warnings that reached no file
    bool console;                   // the console is on (standard output)
};

void PrintTo(const unopened_case &c, std::ostream *os) { *os << c.name; }

class UnopenedFile : public ::testing::TestWithParam<unopened_case> {};

// Standard error tells at once which file cannot be opened and why, and at
// the end how many lines reached no file, whether the console is on or off;
// the console's first line is the warning.
TEST_P(UnopenedFile, IsToldAtOnceAndItsLinesAreCounted) {
    const unopened_case &c = GetParam();
    host_run run = run_host(c.env, c.init_name, "levels", c.dirs);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string told = "vqlog: cannot open log file \"[^\"\n]*" + c.path + "\": [^\n]+\n" +
                             "vqlog: " + std::to_string(c.lost) + " lines reached no log file\n";
    EXPECT_TRUE(std::regex_match(run.err, std::regex(told))) << run.err << "\npattern: " << told;
    std::vector<std::string> console = records_of(run.out);
    if (c.console) {
        // 18 records and "host line" after the warnings; this one is the last.
        ASSERT_EQ(console.size(), static_cast<size_t>(c.lost + 1)) << run.out;
        const size_t warning = static_cast<size_t>(c.lost - 19);
        EXPECT_TRUE(std::regex_match(console[warning],
                                     std::regex("W elog cannot open log file \"[^\"]*" + c.path +
                                                "\": .+; lines are counted until a log file opens")))
            << console[warning];
    } else {
        EXPECT_EQ(run.out, "host line\n");
    }
    remove_run(run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenedFile,
    ::testing::Values(
        unopened_case{"missing_folder_console_off",
                      {{"VQLOG_FILE", "missing/x.log"}, {"VQLOG_CONSOLE", "off"}},
                      "host.log", {}, R"(missing[/\\]x\.log)", 19, false},
        unopened_case{"directory", {{"VQLOG_FILE", "logs"}}, "host.log", {"logs"}, "logs", 19, true},
        unopened_case{"app_log_fallback", {{"VQLOG_CONSOLE", "off"}}, REFUSED, {"App.log"},
                      R"(App\.log)", 20, false},
        unopened_case{"app_log_fallback_on_the_console", {}, REFUSED, {"App.log"}, R"(App\.log)", 20,
                      true}),
    [](const ::testing::TestParamInfo<unopened_case> &p) { return std::string(p.param.name); });

}  // namespace
