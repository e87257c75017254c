// The log file sink when the file system refuses part of a write, a cut or
// a rename, and the writes it makes for a run of lines. The refusals are
// injected under the real platform layer: the test is linked with the C
// library's write, ftruncate, rename and fdatasync wrapped (-Wl,--wrap), and each test
// runs in a process of its own.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"
#include "next_second.h"
#include "temp_dir.h"

namespace {

const std::string N = "app.log";

// Bytes the file system takes before it is full; -1: no limit.
long write_budget = -1;
bool truncate_refused = false;
bool current_rename_refused = false;
// Renames of the current file (whose name ends in "/app.log" or is it).
int current_renames = 0;
// Renames onto the current file's name are refused.
bool rename_to_current_refused = false;
// A file that can be neither renamed nor replaced, as one held open without
// delete sharing on Windows or made immutable on Linux; empty: none.
std::string held_file;
// Writes to descriptors other than the standard three, renames of any
// file, and forced writes to storage.
int file_writes = 0;
int renames = 0;
int syncs = 0;

bool names_file(const char *path, const std::string &name) {
    size_t len = strlen(path);
    return path == name || (len > name.size() && path[len - name.size() - 1] == '/' &&
                            strcmp(path + len - name.size(), name.c_str()) == 0);
}

bool names_current_file(const char *path) { return names_file(path, N); }

}  // namespace

extern "C" {
ssize_t __real_write(int fd, const void *data, size_t size);
int __real_ftruncate(int fd, off_t size);
int __real_rename(const char *from, const char *to);
int __real_fdatasync(int fd);

int __wrap_fdatasync(int fd) {
    syncs++;
    return __real_fdatasync(fd);
}

// The standard descriptors (the test's own output) are never refused.
ssize_t __wrap_write(int fd, const void *data, size_t size) {
    if (fd <= 2) return __real_write(fd, data, size);
    file_writes++;
    if (write_budget < 0) return __real_write(fd, data, size);
    if (write_budget == 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t taken = size < static_cast<size_t>(write_budget) ? size : static_cast<size_t>(write_budget);
    ssize_t written = __real_write(fd, data, taken);
    if (written > 0) write_budget -= written;
    return written;
}

int __wrap_ftruncate(int fd, off_t size) {
    if (truncate_refused) {
        errno = EPERM;
        return -1;
    }
    return __real_ftruncate(fd, size);
}

int __wrap_rename(const char *from, const char *to) {
    renames++;
    if ((!held_file.empty() && (names_file(from, held_file) || names_file(to, held_file))) ||
        (rename_to_current_refused && names_current_file(to))) {
        errno = EPERM;
        return -1;
    }
    if (names_current_file(from)) {
        current_renames++;
        if (current_rename_refused) {
            errno = EACCES;
            return -1;
        }
    }
    return __real_rename(from, to);
}
}

namespace {

void write_pieces(const std::vector<std::string> &pieces) {
    for (const std::string &piece : pieces) elog_file_write(piece.data(), piece.size());
}

/* ---- a full file system ---------------------------------------------- */

struct full_case {
    const char *what;
    std::vector<std::string> before;  // written with room to spare
    long budget;                      // what still fits when the rest comes
    bool uncuttable;                  // the file cannot be cut down
    std::vector<std::string> full;    // written to the full file system
    std::vector<std::string> after;   // written once space has returned
    std::string expected;
};

void PrintTo(const full_case &c, std::ostream *out) { *out << c.what; }

class FullFileSystem : public ::testing::TestWithParam<full_case> {
protected:
    TempDir dir;
};

TEST_P(FullFileSystem, LeavesNoCutLine) {
    const full_case &c = GetParam();
    elog_file_init(N.c_str());
    write_pieces(c.before);
    write_budget = c.budget;
    truncate_refused = c.uncuttable;
    write_pieces(c.full);
    write_budget = -1;
    write_pieces(c.after);
    EXPECT_EQ(read_file(N), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FullFileSystem,
    ::testing::Values(
        full_case{"CutInsideALine", {"one\n"}, 3, false, {"two\n"}, {"three\n"}, "one\nthree\n"},
        full_case{"CutAfterALine", {"one\n"}, 6, false, {"two\nthree\n"}, {"four\n"}, "one\ntwo\nfour\n"},
        full_case{"SecondPieceOfALineRefused", {"one\n", "tw"}, 0, false, {"o\n"}, {"three\n"},
                  "one\nthree\n"},
        full_case{"FirstPieceOfALineCut", {"one\n"}, 2, false, {"two-"}, {"rest\n", "three\n"},
                  "one\nthree\n"},
        full_case{"UncuttableFileEndsTheCutLine", {"one\n"}, 2, true, {"two\n"}, {"three\n"},
                  "one\ntw\nthree\n"},
        full_case{"NothingFitsAtAll", {"one\n"}, 0, false, {"two\n", "three\n"}, {"four\n"},
                  "one\nfour\n"}),
    [](const ::testing::TestParamInfo<full_case> &info) { return info.param.what; });

/* ---- a refused rename -------------------------------------------------- */

std::string numbered(int n) { return N + "." + std::to_string(n); }

// The current file is over its 4-byte limit and the whole chain is there.
void start_with_full_chain() {
    for (int n = 0; n < ELOG_FILE_MAX_ROTATE; n++) write_file(numbered(n), "old " + std::to_string(n) + "\n");
    write_file(N, "current\n");
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 4, ELOG_FILE_MAX_ROTATE);
}

class RefusedRename : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(RefusedRename, MovesNoNumberedFileAndIsNotRetriedOnEveryPiece) {
    start_with_full_chain();
    current_rename_refused = true;
    std::string lines;
    for (int n = 0; n < 10; n++) {
        std::string line = "line " + std::to_string(n) + "\n";
        write_pieces({line});
        lines += line;
    }
    for (int n = 0; n < ELOG_FILE_MAX_ROTATE; n++) {
        EXPECT_EQ(read_file(numbered(n)), "old " + std::to_string(n) + "\n") << numbered(n);
    }
    EXPECT_EQ(read_file(N), "current\n" + lines);
    // One try, and one more if the clock second turned meanwhile.
    EXPECT_GE(current_renames, 1);
    EXPECT_LE(current_renames, 2);

    // Once the rename works, the chain moves along once.
    current_rename_refused = false;
    wait_for_next_second();
    write_pieces({"fresh\n"});
    EXPECT_EQ(read_file(N), "fresh\n");
    EXPECT_EQ(read_file(numbered(0)), "current\n" + lines);
    for (int n = 1; n < ELOG_FILE_MAX_ROTATE; n++) {
        EXPECT_EQ(read_file(numbered(n)), "old " + std::to_string(n - 1) + "\n") << numbered(n);
    }
    EXPECT_FALSE(std::filesystem::exists(N + ".rotating"));
}

// A further 64 KiB written brings the next try without waiting for the
// clock.
TEST_F(RefusedRename, IsRetriedAfterAFurther64KiB) {
    start_with_full_chain();
    current_rename_refused = true;
    write_pieces({"a\n", "b\n"});
    int before = current_renames;
    write_pieces({std::string(0x10000, 'x') + "\n", "c\n", "d\n"});
    // The try at "c", and one more if the clock second turned meanwhile.
    EXPECT_GE(current_renames, before + 1);
    EXPECT_LE(current_renames, before + 2);
    EXPECT_EQ(read_file(numbered(ELOG_FILE_MAX_ROTATE - 1)), "old 9\n");
}

// A numbered file in the middle of the chain (N.3) that cannot move: the
// shift stops there, and no rotation, however often tried, costs a file
// beyond the oldest one that a full chain drops. Once N.3 can move, the
// chain moves along with every file in it.
class HeldNumberedFile : public ::testing::TestWithParam<int> {
protected:
    TempDir dir;
};

const int HELD = 3;

// Where marker k is: in the index the first, stopped shift put it.
std::string expected_while_held(int k) { return k <= HELD ? numbered(k) : numbered(k + 1); }

TEST_P(HeldNumberedFile, CostsNoFile) {
    const int markers = GetParam();
    for (int k = 0; k < markers; k++) write_file(numbered(k), "marker " + std::to_string(k) + "\n");
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 4, ELOG_FILE_MAX_ROTATE);
    held_file = numbered(HELD);
    std::string lines;
    // A try at the second line, and after each further 64 KiB.
    const std::string line = std::string(1023, 'h') + "\n";
    for (int n = 0; n < 200; n++) {
        write_pieces({line});
        lines += line;
    }
    EXPECT_EQ(read_file(N), lines);
    EXPECT_FALSE(std::filesystem::exists(numbered(HELD + 1)));
    for (int k = 0; k < markers && k + 1 < ELOG_FILE_MAX_ROTATE; k++) {
        EXPECT_EQ(read_file(expected_while_held(k)), "marker " + std::to_string(k) + "\n") << k;
    }

    held_file.clear();
    wait_for_next_second();
    write_pieces({"fresh\n"});
    EXPECT_EQ(read_file(N), "fresh\n");
    EXPECT_EQ(read_file(numbered(0)), lines);
    for (int k = 0; k < markers && k + 1 < ELOG_FILE_MAX_ROTATE; k++) {
        EXPECT_EQ(read_file(numbered(k + 1)), "marker " + std::to_string(k) + "\n") << k;
    }
    EXPECT_FALSE(std::filesystem::exists(N + ".rotating"));
}

// Five numbered files, and a full chain.
INSTANTIATE_TEST_SUITE_P(Chains, HeldNumberedFile, ::testing::Values(5, ELOG_FILE_MAX_ROTATE));

// The stopped rotation cannot put the current file back under its name
// either: it waits under the temporary name, and the sink goes on in a new
// file under the name. The waiting file joins the chain at the next
// rotation that gets through, and no line or file is lost.
TEST_F(RefusedRename, CurrentFileThatCannotGoBackJoinsTheChainLater) {
    for (int k = 0; k < 5; k++) write_file(numbered(k), "marker " + std::to_string(k) + "\n");
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 4, ELOG_FILE_MAX_ROTATE);
    held_file = numbered(HELD);
    rename_to_current_refused = true;
    const std::string line = std::string(1023, 'w') + "\n";
    std::string lines;
    for (int n = 0; n < 200; n++) {
        write_pieces({line});
        lines += line;
    }
    EXPECT_TRUE(std::filesystem::exists(N + ".rotating"));
    EXPECT_EQ(read_file(N + ".rotating") + read_file(N), lines);

    held_file.clear();
    rename_to_current_refused = false;
    wait_for_next_second();
    write_pieces({"fresh\n"});
    EXPECT_EQ(read_file(N), "fresh\n");
    EXPECT_EQ(read_file(numbered(1)) + read_file(numbered(0)), lines);
    for (int k = 0; k < 5; k++) EXPECT_EQ(read_file(numbered(k + 2)), "marker " + std::to_string(k) + "\n") << k;
    EXPECT_FALSE(std::filesystem::exists(N + ".rotating"));
}

/* ---- writes per run ------------------------------------------------------ */

class WritesPerRun : public ::testing::Test {
protected:
    TempDir dir;
};

// A run of lines goes to the file in one write, and in one more for each
// rotation that falls inside it.
TEST_F(WritesPerRun, OneWriteAndOneMorePerRotation) {
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 1000, ELOG_FILE_MAX_ROTATE);
    std::string run;
    for (int n = 0; n < 30; n++) run += "line " + std::to_string(n) + std::string(90, '.') + "\n";
    ASSERT_LT(run.size(), 3000u);
    ASSERT_GT(run.size(), 2002u);

    file_writes = 0;
    elog_file_write(run.data(), 900);
    EXPECT_EQ(file_writes, 1);
    // The file passes its limit twice in the rest: three parts.
    file_writes = 0;
    elog_file_write(run.data() + 900, run.size() - 900);
    EXPECT_EQ(file_writes, 3);
    EXPECT_TRUE(std::filesystem::exists(numbered(1)));
    EXPECT_FALSE(std::filesystem::exists(numbered(2)));
}

// Without numbered files the file is never rotated: past its limit a line
// still costs one write, and no rename, reopen or forced write to storage.
TEST_F(WritesPerRun, NoChainCostsNothingPastTheLimit) {
    elog_file_init(N.c_str());
    configure_sink(N.c_str(), 100, 0);
    std::string expected;
    file_writes = renames = syncs = 0;
    for (int n = 0; n < 50; n++) {
        std::string line = "line " + std::to_string(n) + std::string(20, '.') + "\n";
        elog_file_write(line.data(), line.size());
        expected += line;
    }
    EXPECT_EQ(file_writes, 50);
    EXPECT_EQ(renames, 0);
    EXPECT_EQ(syncs, 0);
    EXPECT_EQ(read_file(N), expected);
    EXPECT_FALSE(std::filesystem::exists(numbered(0)));
}

}  // namespace
