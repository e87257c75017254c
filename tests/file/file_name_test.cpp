// The log file under its name, over the real platform: a missing name gets
// the default, a change of working directory moves nothing, and the sink
// opens the name again before its very next write once the name no longer
// leads to the open file: within the same clock second as the write before. Each test runs in a fresh
// temporary directory and a process of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"
#include "next_second.h"
#include "temp_dir.h"
#include "unwritten_notice.h"

namespace fs = std::filesystem;

namespace {

const std::string N = "app.log";

void write_line(const std::string &text) {
    std::string line = text + "\n";
    elog_file_write(line.data(), line.size());
}

// One batch as the writer makes it: its pieces, then the sync.
void write_batch(const std::string &text) {
    write_line(text);
    elog_file_sync();
}


class FileName : public ::testing::Test {
protected:
    TempDir dir;
};

}  // namespace

// Null and empty names, each started in a process of its own.
class DefaultName : public FileName, public ::testing::WithParamInterface<const char *> {};

TEST_P(DefaultName, GivesAppLog) {
    EXPECT_EQ(elog_file_init(GetParam()), 0);
    write_batch("x");
    EXPECT_EQ(read_file(ELOG_FILE_DEFAULT_NAME), "x\n");
}

INSTANTIATE_TEST_SUITE_P(Missing, DefaultName, ::testing::Values(nullptr, ""),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.param == nullptr ? std::string("Null") : std::string("Empty");
                         });

// The file, and the rotation of its chain, stay in the directory that was
// the working directory at start-up.
TEST_F(FileName, ChangeOfWorkingDirectoryMovesNothing) {
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 10, ELOG_FILE_MAX_ROTATE);
    const fs::path home = fs::current_path();
    fs::create_directory("elsewhere");
    fs::current_path("elsewhere");
    write_batch("first");
    wait_for_next_second();
    write_batch("second");
    write_batch("third");  // finds the file over the limit: rotates it

    fs::current_path(home);
    EXPECT_EQ(read_file(N + ".0"), "first\nsecond\n");
    EXPECT_EQ(read_file(N), "third\n");
    EXPECT_TRUE(fs::is_empty("elsewhere"));
}

TEST_F(FileName, RemovedFileIsCreatedAgain) {
    if (!REMOVAL_FREES_THE_NAME) {
        GTEST_SKIP() << "Wine keeps a removed file's name, and shows no pending removal, "
                        "until the file's last handle is closed";
    }
    wait_for_next_second();
    elog_file_init(N.c_str());
    write_batch("before");
    fs::remove(N);
    write_batch("after");
    EXPECT_EQ(read_file(N), "after\n");
}

// Moved away as an outside rotation tool does: the old lines stay with the
// moved file, the next batch goes to a new file under the name. Each of
// these tests starts at the beginning of a clock second, so that its writes
// fall in one second.
TEST_F(FileName, FileRenamedAwayIsLeftToItsNewName) {
    wait_for_next_second();
    elog_file_init(N.c_str());
    write_batch("before");
    fs::rename(N, "app.log.1");
    write_batch("after");
    EXPECT_EQ(read_file("app.log.1"), "before\n");
    EXPECT_EQ(read_file(N), "after\n");
}

// Another file put under the name is taken up and appended to.
TEST_F(FileName, FileReplacedUnderTheNameIsAppendedTo) {
    wait_for_next_second();
    elog_file_init(N.c_str());
    write_batch("before");
    fs::rename(N, "old.log");
    write_file(N, "replaced\n");
    write_batch("after");
    EXPECT_EQ(read_file(N), "replaced\nafter\n");
    EXPECT_EQ(read_file("old.log"), "before\n");
}

// A file that could not be opened at start-up is opened once it can be, for
// the next write, and its first line tells how many lines reached no file,
// a cut one among them.
TEST_F(FileName, FileThatCouldNotBeOpenedIsTriedAgain) {
    wait_for_next_second();
    elog_file_init("missing/x.log");
    write_batch("lost 1");
    elog_file_write("lost 2\nlost 3", 13);
    elog_file_write(" (end of lost 3)\n", 17);
    fs::create_directory("missing");
    write_batch("found");
    EXPECT_TRUE(std::regex_match(read_file("missing/x.log"), std::regex(UNWRITTEN_NOTICE(3) "found\n")))
        << "file: " << read_file("missing/x.log");
    // Windows removes no directory that holds an open file.
    elog_file_deinit();
}

// While the name leads to the open file, the check changes nothing: no
// line is lost or doubled, and the file keeps its place.
TEST_F(FileName, FileUnderItsNameIsKept) {
    wait_for_next_second();
    elog_file_init(N.c_str());
    write_batch("one");
    write_batch("two");
    write_batch("three");
    EXPECT_EQ(read_file(N), "one\ntwo\nthree\n");
}
