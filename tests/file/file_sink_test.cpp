// The log file sink over the real platform, each test in a fresh temporary
// directory and a process of its own (the sink starts once per process):
// naming, appending, the size test, rotation and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "elog/elog.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"
#include "temp_dir.h"
#include "unwritten_notice.h"

namespace fs = std::filesystem;

namespace {

const uint64_t LIMIT = 5242880;
const std::string N = "app.log";

std::string numbered(int n) { return N + "." + std::to_string(n); }

void write_chunk(const std::string &text) { elog_file_write(text.data(), text.size()); }

// A file of `size` bytes: `text` at its start, zeros after it, written
// quickly as a sparse file.
void make_file(const std::string &path, const std::string &text, uint64_t size) {
    write_file(path, text);
    fs::resize_file(path, size);
}

std::string last_byte(const std::string &path) { return read_file(path).substr(fs::file_size(path) - 1); }

size_t files_in_dir() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("."); it != fs::directory_iterator(); ++it) count++;
    return count;
}

class FileSink : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileSink, NameOfNineteenCharactersIsUsedUnchanged) {
    const std::string name = "abcdefghijklmno.log";
    ASSERT_EQ(name.size(), 19u);
    EXPECT_EQ(elog_file_init(name.c_str()), 0);
    write_chunk("x");
    EXPECT_EQ(read_file(name), "x");
    EXPECT_FALSE(fs::exists("App.log"));
}

TEST_F(FileSink, NameOfTwentyCharactersGivesTheDefault) {
    const std::string name = "abcdefghijklmnop.log";
    ASSERT_EQ(name.size(), 20u);
    EXPECT_EQ(elog_file_init(name.c_str()), 0);
    write_chunk("x");
    EXPECT_EQ(read_file("App.log"), "x");
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(FileSink, SecondInitChangesNothing) {
    elog_file_init("first.log");
    EXPECT_EQ(elog_file_init("second.log"), 0);
    write_chunk("x");
    EXPECT_EQ(read_file("first.log"), "x");
    EXPECT_FALSE(fs::exists("second.log"));
}

TEST_F(FileSink, ExistingFileIsAppendedTo) {
    write_file(N, "old\n");
    elog_file_init(N.c_str());
    write_chunk("new\n");
    write_chunk(std::string("a\0b\n", 4));  // bytes go in as they come
    EXPECT_EQ(read_file(N), std::string("old\nnew\na\0b\n", 12));
}

TEST_F(FileSink, FileOfExactlyTheLimitIsRotatedOnlyOnceItIsLarger) {
    make_file(N, "", LIMIT - 1);
    elog_file_init(N.c_str());
    write_chunk("\n");
    EXPECT_FALSE(fs::exists(numbered(0)));
    EXPECT_EQ(fs::file_size(N), LIMIT);

    write_chunk("a\n");
    EXPECT_FALSE(fs::exists(numbered(0)));
    EXPECT_EQ(fs::file_size(N), LIMIT + 2);

    write_chunk("b\n");
    EXPECT_EQ(fs::file_size(numbered(0)), LIMIT + 2);
    EXPECT_EQ(read_file(numbered(0)).substr(LIMIT), "a\n");
    EXPECT_EQ(read_file(N), "b\n");
}

TEST_F(FileSink, FirstRotationWithoutNumberedFiles) {
    make_file(N, "big", LIMIT + 1);
    elog_file_init(N.c_str());
    write_chunk("a");
    EXPECT_EQ(read_file(N), "a");
    EXPECT_EQ(fs::file_size(numbered(0)), LIMIT + 1);
    EXPECT_EQ(read_file(numbered(0)).substr(0, 3), "big");
    EXPECT_EQ(files_in_dir(), 2u);
}

TEST_F(FileSink, RotationMovesTheWholeChainAndDropsTheOldest) {
    make_file(N, "current", LIMIT + 1);
    for (int n = 0; n < 10; n++) write_file(numbered(n), "rotated " + std::to_string(n));
    elog_file_init(N.c_str());
    write_chunk("fresh");

    EXPECT_EQ(read_file(N), "fresh");
    EXPECT_EQ(fs::file_size(numbered(0)), LIMIT + 1);
    EXPECT_EQ(read_file(numbered(0)).substr(0, 7), "current");
    for (int n = 1; n < 10; n++) {
        EXPECT_EQ(read_file(numbered(n)), "rotated " + std::to_string(n - 1)) << n;
    }
    EXPECT_EQ(files_in_dir(), 11u);
}

TEST_F(FileSink, ChunkThatCrossesTheLimitStaysInTheFile) {
    make_file(N, "", LIMIT - 1);
    elog_file_init(N.c_str());
    write_chunk("abc");
    EXPECT_EQ(fs::file_size(N), LIMIT + 2);
    EXPECT_FALSE(fs::exists(numbered(0)));
}

TEST_F(FileSink, ZeroByteChunkStillRotates) {
    make_file(N, "", LIMIT + 1);
    elog_file_init(N.c_str());
    write_chunk("");
    EXPECT_EQ(fs::file_size(numbered(0)), LIMIT + 1);
    ASSERT_TRUE(fs::exists(N));
    EXPECT_EQ(fs::file_size(N), 0u);
}

// Starts the sink on N, grows the open file past the limit and moves it
// away to moved.log, so that no file bears the name. The sink sees growth
// from outside at the end of a batch, as the writer's sync ends one.
void move_open_file_over_the_limit() {
    elog_file_init(N.c_str());
    write_chunk("");
    fs::resize_file(N, LIMIT + 1);
    elog_file_sync();
    fs::rename(N, "moved.log");
}

// The open file is over the limit, but the file under the name is not (it
// holds exactly the limit), or is gone: nothing moves, and the sink goes on
// in the file under the name.
TEST_F(FileSink, OpenFileOverTheLimitButNameNotOverIt) {
    move_open_file_over_the_limit();
    make_file(N, "other", LIMIT);
    write_chunk("a");
    EXPECT_EQ(fs::file_size(N), LIMIT + 1);
    EXPECT_EQ(read_file(N).substr(0, 5), "other");
    EXPECT_EQ(last_byte(N), "a");
    EXPECT_FALSE(fs::exists(numbered(0)));
    EXPECT_EQ(fs::file_size("moved.log"), LIMIT + 1);
}

TEST_F(FileSink, OpenFileOverTheLimitAndNameMissing) {
    move_open_file_over_the_limit();
    write_chunk("a");
    EXPECT_EQ(read_file(N), "a");
    EXPECT_FALSE(fs::exists(numbered(0)));
    EXPECT_EQ(fs::file_size("moved.log"), LIMIT + 1);
}

TEST_F(FileSink, FailedReopenDropsTheChunkAndKeepsTheOldFile) {
    move_open_file_over_the_limit();
    fs::create_directory(N);  // the name cannot be opened as a file

    write_chunk("lost\n");
    EXPECT_EQ(fs::file_size("moved.log"), LIMIT + 1);

    fs::remove(N);
    write_chunk("kept\n");
    // The lost line is told first.
    EXPECT_TRUE(std::regex_match(read_file(N), std::regex(UNWRITTEN_NOTICE(1) "kept\n"))) << read_file(N);
    EXPECT_EQ(fs::file_size("moved.log"), LIMIT + 1);
}

TEST_F(FileSink, WithoutRotatedFilesTheFileKeepsGrowing) {
    elog_file_init(N.c_str());
    elog_file_cfg cfg = {};
    snprintf(cfg.name, sizeof cfg.name, "%s", N.c_str());
    cfg.max_size = 4;
    cfg.max_rotate = 0;
    elog_file_config(&cfg);
    write_chunk("12345");
    write_chunk("6");
    EXPECT_EQ(read_file(N), "123456");
    EXPECT_EQ(files_in_dir(), 1u);
}

// The name is tried again about once a second (file_name_test).
TEST_F(FileSink, FailedOpenLeavesASinkThatWritesNothing) {
    EXPECT_EQ(elog_file_init("missing/x.log"), 0);
    write_chunk("a\n");
    elog_file_sync();
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(FileSink, DeinitClosesAndLaterWritesGoNowhere) {
    elog_file_init(N.c_str());
    write_chunk("a");
    elog_file_deinit();
    write_chunk("b");
    EXPECT_EQ(read_file(N), "a");
}

/* ---- runs of lines ------------------------------------------------------ */

// Every file whose name starts with `prefix`, by the rest of its name, with
// its bytes. Chains are kept apart by a prefix rather than a directory of
// their own: a directory that holds the open log file is not removed on
// Windows.
std::map<std::string, std::string> files_of(const std::string &prefix = "") {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) files[name.substr(prefix.size())] = read_file(name);
    }
    return files;
}

void remove_files(const std::string &prefix) {
    for (const auto &file : files_of(prefix)) fs::remove(prefix + file.first);
}

// The chunks that a text is cut into: at each line feed, or at the given
// offsets.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Offsets inside each line (after its first byte, in its middle, before its
// line feed) and at its end: where a run may end that the writer cut.
std::vector<size_t> cut_points(const std::string &text) {
    std::vector<size_t> cuts;
    size_t start = 0;
    for (const std::string &line : lines_of(text)) {
        size_t end = start + line.size();
        for (size_t cut : {start + 1, (start + end) / 2, end - 1, end}) {
            if (cut > start && cut < text.size() && (cuts.empty() || cut > cuts.back())) cuts.push_back(cut);
        }
        start = end;
    }
    return cuts;
}

std::vector<std::string> cut_at(const std::string &text, const std::vector<size_t> &cuts) {
    std::vector<std::string> runs;
    size_t start = 0;
    for (size_t cut : cuts) {
        runs.push_back(text.substr(start, cut - start));
        start = cut;
    }
    runs.push_back(text.substr(start));
    return runs;
}

struct sink_limits {
    uint64_t max_size;
    int32_t max_rotate;
};

// Starts the sink on `prefix` + N, a current file holding `existing`, and
// writes the chunks there; the chain it leaves.
std::map<std::string, std::string> chain_after(const std::string &prefix, const sink_limits &limits,
                                               const std::string &existing,
                                               const std::vector<std::string> &chunks) {
    std::string name = prefix + N;
    if (!existing.empty()) write_file(name, existing);
    elog_file_init(name.c_str());
    configure_sink(name.c_str(), limits.max_size, limits.max_rotate);
    for (const std::string &chunk : chunks) write_chunk(chunk);
    elog_file_sync();
    return files_of(prefix);
}

std::string text_of_lengths(const std::vector<size_t> &lengths) {
    std::string text;
    for (size_t n = 0; n < lengths.size(); n++) {
        std::string line = "line " + std::to_string(n) + " ";
        line.resize(lengths[n] - 1, 'x');
        text += line + "\n";
    }
    return text;
}

struct run_case {
    const char *what;
    sink_limits limits;
    std::string existing;  // the current file at start-up
    std::string text;      // the lines written
};

void PrintTo(const run_case &c, std::ostream *out) { *out << c.what; }

class Runs : public FileSink, public ::testing::WithParamInterface<run_case> {};

// The same lines written one at a time, in one run, and in two runs cut
// inside or between lines: the chain of files comes out the same each time,
// so the rotations fall before the same lines.
TEST_P(Runs, RotateWhereLinesOneAtATimeWould) {
    const run_case &c = GetParam();
    const auto expected = chain_after("lines-", c.limits, c.existing, lines_of(c.text));
    ASSERT_GT(expected.size(), 1u) << "no rotation";
    EXPECT_EQ(chain_after("one-run-", c.limits, c.existing, {c.text}), expected);
    for (size_t cut : cut_points(c.text)) {
        std::string prefix = "cut-" + std::to_string(cut) + "-";
        ASSERT_EQ(chain_after(prefix, c.limits, c.existing, cut_at(c.text, {cut})), expected) << "cut at " << cut;
        remove_files(prefix);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Runs,
    ::testing::Values(
        run_case{"ShortLines", {20, 3}, "", text_of_lengths({7, 9, 8, 12, 7, 7, 7, 11, 9, 30, 8, 7, 9})},
        run_case{"LineEndsExactlyAtTheLimit", {20, 10}, "", text_of_lengths({10, 10, 1, 20, 21, 8, 12})},
        run_case{"LinesLongerThanTheLimit", {8, 2}, "", text_of_lengths({30, 9, 40, 8, 50})},
        run_case{"FileAlreadyOverTheLimit", {20, 10}, "an old line well over the limit\n",
                 text_of_lengths({9, 9, 9, 9, 9})}),
    [](const ::testing::TestParamInfo<run_case> &info) { return info.param.what; });

// Rotations inside one run, each before the line that follows the one that
// took the file past its limit.
TEST_F(FileSink, RunIsSplitAfterTheLineThatPassesTheLimit) {
    const std::string text = "1234567\n12345\n123\n1234567890\n12\n1\n";
    const std::map<std::string, std::string> expected = {
        {N + ".1", "1234567\n12345\n"}, {N + ".0", "123\n1234567890\n"}, {N, "12\n1\n"}};
    EXPECT_EQ(chain_after("", {10, 10}, "", {text}), expected);
}

// Text without line feeds longer than a record's line is rotated between
// its chunks, as it always was.
TEST_F(FileSink, LongTextWithoutLineFeedsStillRotates) {
    const std::string piece(ELOG_LINE_BUF_SIZE, 'r');
    const auto chain = chain_after("", {10, 10}, "", {piece, piece, piece});
    const std::map<std::string, std::string> expected = {{N + ".1", piece}, {N + ".0", piece}, {N, piece}};
    EXPECT_EQ(chain, expected);
}

// What the writer asks at a process end about a run it may have written:
// compared across many of the blocks the sink reads at a time.
TEST_F(FileSink, EndsWithComparesALongRun) {
    elog_file_init(N.c_str());
    std::string run;
    for (int n = 0; n < 300; n++) run += "line " + std::to_string(n) + "\n";
    ASSERT_GT(run.size(), 2500u);
    write_chunk(run);
    const std::string tail = run.substr(run.size() - 2500);
    EXPECT_TRUE(elog_file_ends_with(tail.data(), tail.size()));
    std::string changed = tail;
    changed[3] = '#';  // in the block read last
    EXPECT_FALSE(elog_file_ends_with(changed.data(), changed.size()));
    const std::string longer = "x" + run;
    EXPECT_FALSE(elog_file_ends_with(longer.data(), longer.size()));
}

/* ---- a rotation cut short ------------------------------------------------ */

struct leftover_case {
    const char *what;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
};

void PrintTo(const leftover_case &c, std::ostream *out) { *out << c.what; }

class LeftoverRotation : public FileSink, public ::testing::WithParamInterface<leftover_case> {};

// A process that ended inside a rotation left the current file under the
// temporary name: start-up puts it back, under the name or at the head of
// the chain, and the line written next lands after it.
TEST_P(LeftoverRotation, GoesBackIntoTheChain) {
    for (const auto &file : GetParam().before) write_file(file.first, file.second);
    elog_file_init(N.c_str());
    write_chunk("next\n");
    EXPECT_EQ(files_of(), GetParam().after);
}

const std::string TEMP = N + ".rotating";

INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverRotation,
    ::testing::Values(
        leftover_case{"NameFree",
                      {{TEMP, "cut short\n"}, {N + ".0", "older\n"}},
                      {{N, "cut short\nnext\n"}, {N + ".0", "older\n"}}},
        leftover_case{"NameTaken",
                      {{TEMP, "cut short\n"}, {N, "newer\n"}, {N + ".0", "older\n"}},
                      {{N, "newer\nnext\n"}, {N + ".0", "cut short\n"}, {N + ".1", "older\n"}}},
        // The chain was part-way through its shift: the gap it left is
        // filled, and nothing beyond it moves.
        leftover_case{"NameTakenChainWithAGap",
                      {{TEMP, "cut short\n"}, {N, "newer\n"}, {N + ".0", "o0\n"}, {N + ".1", "o1\n"},
                       {N + ".3", "o2\n"}},
                      {{N, "newer\nnext\n"}, {N + ".0", "cut short\n"}, {N + ".1", "o0\n"},
                       {N + ".2", "o1\n"}, {N + ".3", "o2\n"}}}),
    [](const ::testing::TestParamInfo<leftover_case> &info) { return info.param.what; });

// The log file is not inherited by child processes of the host.
/* ---- failed checks --------------------------------------------------- */

std::vector<std::string> hook_reports;

void record_hook(const char *expr, const char *func, size_t) {
    hook_reports.push_back(std::string(expr) + " in " + func);
}

class FileSinkChecks : public FileSink {
protected:
    void SetUp() override { elog_set_assert_hook(record_hook); }
    void TearDown() override { elog_set_assert_hook(nullptr); }
};

TEST_F(FileSinkChecks, WriteBeforeInitIsReportedAndWritesNothing) {
    write_chunk("a");
    EXPECT_EQ(hook_reports, std::vector<std::string>{"init_ok in elog_file_write"});
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(FileSinkChecks, NullChunkIsReportedAndWritesNothing) {
    elog_file_init(N.c_str());
    elog_file_write(nullptr, 3);
    EXPECT_EQ(hook_reports, std::vector<std::string>{"log in elog_file_write"});
    EXPECT_EQ(fs::file_size(N), 0u);
}

TEST_F(FileSinkChecks, DeinitBeforeInitIsReported) {
    elog_file_deinit();
    EXPECT_EQ(hook_reports, std::vector<std::string>{"init_ok in elog_file_deinit"});
}

TEST_F(FileSinkChecks, NormalUseReportsNothing) {
    elog_file_init(N.c_str());
    write_chunk("a");
    elog_file_deinit();
    EXPECT_TRUE(hook_reports.empty());
}

}  // namespace
