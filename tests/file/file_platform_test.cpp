// The log file sink on the real platform's files: the rotation chain, a file
// renamed while open, bytes kept exactly as written (no line-end
// translation), cuts, identities and absolute names, on every operating
// system the library is built for.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"
#include "sink_config.h"
#include "test_files.h"

using test_files::read_file;
using test_files::write_file;

namespace {

// Removes the file and the eleven numbered names after it.
void remove_chain(const std::string &name) {
    remove(name.c_str());
    for (int n = 0; n <= ELOG_FILE_MAX_ROTATE; n++) remove((name + "." + std::to_string(n)).c_str());
}

// Points the sink at `name` (the first call also initialises it).
void start_sink(const char *name, uint64_t max_size, int32_t max_rotate) {
    elog_file_init(name);
    configure_sink(name, max_size, max_rotate);
}

void sink_write(const std::string &text) { elog_file_write(text.data(), text.size()); }

std::string chunk(int n) {
    char text[16];
    snprintf(text, sizeof text, "chunk %02d\n", n);
    return text;
}

// Chunks first..last, as one text.
std::string chunks(int first, int last) {
    std::string text;
    for (int n = first; n <= last; n++) text += chunk(n);
    return text;
}

}  // namespace

// With a 20-byte limit each file takes three 9-byte chunks: the third carries
// it past the limit and the fourth finds it over and rotates. Thirteen groups
// of three fill the current file and the ten numbered ones; the two oldest
// groups have dropped off the end of the chain.
TEST(FileSinkPlatform, RotationChainKeepsTenNumberedFiles) {
    const std::string name = "chain.log";
    remove_chain(name);
    start_sink(name.c_str(), 20, ELOG_FILE_MAX_ROTATE);
    for (int n = 1; n <= 39; n++) sink_write(chunk(n));

    EXPECT_EQ(read_file(name), chunks(37, 39));
    for (int k = 0; k < ELOG_FILE_MAX_ROTATE; k++) {
        int group = 12 - k;
        EXPECT_EQ(read_file(name + "." + std::to_string(k)), chunks(3 * group - 2, 3 * group))
            << name << "." << k;
    }
    EXPECT_EQ(read_file(name + ".10"), "<missing>");
}

TEST(FileSinkPlatform, ExistingFileIsContinuedByteForByte) {
    const std::string name = "continued.log";
    remove_chain(name);
    write_file(name, "kept\n");
    start_sink(name.c_str(), ELOG_FILE_MAX_SIZE, ELOG_FILE_MAX_ROTATE);
    sink_write("a\nb\r\n");
    sink_write(std::string("z\0z\n", 4));

    EXPECT_EQ(read_file(name), std::string("kept\na\nb\r\nz\0z\n", 14));
    uint64_t size = 0;
    ASSERT_TRUE(plat_file_size_by_name(name.c_str(), &size));
    EXPECT_EQ(size, 14u);
}

// Appends text through the platform's write and says whether all of it went.
bool append(plat_file file, const std::string &text) {
    return plat_file_write(file, text.data(), text.size()) == text.size();
}

// What rotation relies on: the current file moves to a name that is taken
// while it is open, and goes on taking writes there.
TEST(FilePlatform, OpenFileRenamesOverAnExistingFile) {
    remove("moving.log");
    write_file("moved.log", "old contents\n");
    plat_file file = plat_file_open_append("moving.log");
    ASSERT_NE(file, PLAT_FILE_NONE);
    ASSERT_TRUE(append(file, "before\n"));

    EXPECT_EQ(plat_file_rename("moving.log", "moved.log"), 0);
    ASSERT_TRUE(append(file, "after\n"));
    uint64_t size = 0;
    EXPECT_TRUE(plat_file_size(file, &size));
    EXPECT_EQ(size, 13u);
    plat_file_close(file);

    EXPECT_EQ(read_file("moved.log"), "before\nafter\n");
    EXPECT_EQ(read_file("moving.log"), "<missing>");
}

TEST(FilePlatform, RenameOfAMissingFileFails) {
    remove("absent.log");
    write_file("present.log", "stays\n");
    EXPECT_NE(plat_file_rename("absent.log", "present.log"), 0);
    EXPECT_EQ(read_file("present.log"), "stays\n");
}

// Every write goes to the end of the file, also after another writer has
// appended to it, and a cut shortens the file for the next write.
TEST(FilePlatform, WritesAppendAndACutShortensTheFile) {
    write_file("both.log", "first\n");
    plat_file file = plat_file_open_append("both.log");
    ASSERT_NE(file, PLAT_FILE_NONE);
    ASSERT_TRUE(append(file, "second\n"));
    FILE *other = fopen("both.log", "ab");
    ASSERT_NE(other, nullptr);
    fputs("other\n", other);
    fclose(other);
    ASSERT_TRUE(append(file, "third\n"));
    EXPECT_TRUE(plat_file_truncate(file, 13));
    ASSERT_TRUE(append(file, "fourth\n"));
    plat_file_sync(file);
    plat_file_close(file);
    EXPECT_EQ(read_file("both.log"), "first\nsecond\nfourth\n");
}

TEST(FilePlatform, SizeQueriesFailWithoutAFile) {
    uint64_t size = 7;
    remove("nowhere.log");
    EXPECT_FALSE(plat_file_size_by_name("nowhere.log", &size));
    EXPECT_FALSE(plat_file_size(PLAT_FILE_NONE, &size));
    EXPECT_EQ(size, 7u);
}

// The identity of a name follows the file, not the name: it moves with a
// renamed file, and a new file under the old name has another.
TEST(FilePlatform, IdentityFollowsTheFile) {
    remove("id.log");
    remove("id-moved.log");
    plat_file file = plat_file_open_append("id.log");
    ASSERT_NE(file, PLAT_FILE_NONE);
    plat_file_id open_id = {}, named = {};
    ASSERT_TRUE(plat_file_id_of(file, &open_id));
    ASSERT_TRUE(plat_file_id_by_name("id.log", &named));
    EXPECT_TRUE(named.volume == open_id.volume && named.index == open_id.index);

    ASSERT_EQ(plat_file_rename("id.log", "id-moved.log"), 0);
    EXPECT_FALSE(plat_file_id_by_name("id.log", &named));
    ASSERT_TRUE(plat_file_id_by_name("id-moved.log", &named));
    EXPECT_TRUE(named.volume == open_id.volume && named.index == open_id.index);

    write_file("id.log", "new\n");
    ASSERT_TRUE(plat_file_id_by_name("id.log", &named));
    EXPECT_FALSE(named.volume == open_id.volume && named.index == open_id.index);
    plat_file_close(file);
}

// A relative name is taken from the working directory, and an absolute one
// as it is.
TEST(FilePlatform, AbsolutePathOfARelativeName) {
    char path[4096];
    ASSERT_TRUE(plat_file_absolute_path("rel.log", path, sizeof path));
    remove("rel.log");
    write_file("rel.log", "here\n");
    EXPECT_EQ(read_file(path), "here\n");
    char again[4096];
    ASSERT_TRUE(plat_file_absolute_path(path, again, sizeof again));
    EXPECT_STREQ(again, path);
    char small[4];
    EXPECT_FALSE(plat_file_absolute_path("rel.log", small, sizeof small));
}
