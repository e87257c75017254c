// The log file sink over the real platform, each test in a fresh temporary
// directory and a process of its own (the sink starts once per process):
// naming, appending, the size test, rotation and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "elog/elog.h"
#include "plugins/file/elog_file.h"
#include "temp_dir.h"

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
    make_file(N, "", LIMIT);
    elog_file_init(N.c_str());
    write_chunk("a");
    EXPECT_FALSE(fs::exists(numbered(0)));
    EXPECT_EQ(fs::file_size(N), LIMIT + 1);

    write_chunk("b");
    EXPECT_EQ(fs::file_size(numbered(0)), LIMIT + 1);
    EXPECT_EQ(last_byte(numbered(0)), "a");
    EXPECT_EQ(read_file(N), "b");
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

    write_chunk("lost");
    EXPECT_EQ(fs::file_size("moved.log"), LIMIT + 1);

    fs::remove(N);
    write_chunk("kept");
    EXPECT_EQ(read_file(N), "kept");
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

TEST_F(FileSink, FailedOpenLeavesASinkThatWritesNothing) {
    EXPECT_EQ(elog_file_init("missing/x.log"), 0);
    write_chunk("a");
    fs::create_directory("missing");
    write_chunk("b");  // no reopen is tried without a file
    EXPECT_FALSE(fs::exists("missing/x.log"));
}

TEST_F(FileSink, DeinitClosesAndLaterWritesGoNowhere) {
    elog_file_init(N.c_str());
    write_chunk("a");
    elog_file_deinit();
    write_chunk("b");
    EXPECT_EQ(read_file(N), "a");
}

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
