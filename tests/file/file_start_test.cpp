// The sink's start-up settings over the real platform: a configured path far
// longer than a host's name, with its rotation limit and count, in place of
// the name given to elog_file_init.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugins/file/elog_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_line(const std::string &text) {
    std::string line = text + "\n";
    elog_file_write(line.data(), line.size());
    elog_file_sync();
}

// Fourteen directories of 200 characters: a path of about 2800.
std::string long_path() {
    std::string dir = "logs";
    for (char c = 'a'; c < 'a' + 14; c++) dir += "/" + std::string(200, c);
    fs::create_directories(dir);
    return dir + "/host.log";
}

TEST(FileStart, LongPathIsOpenedAndRotatedInPlaceOfTheName) {
    TempDir dir;
    const std::string path = long_path();
    elog_file_set_start(path.c_str(), 4, 2);
    elog_file_init("host.log");
    write_line("first");   // over the limit of 4 bytes
    write_line("second");  // rotates first
    write_line("third");
    EXPECT_EQ(read_file(path), "third\n");
    EXPECT_EQ(read_file(path + ".0"), "second\n");
    EXPECT_EQ(read_file(path + ".1"), "first\n");
    EXPECT_FALSE(fs::exists("host.log"));

    elog_file_set_start("other.log", 4, 2);  // after start-up: changes nothing
    write_line("fourth");
    EXPECT_EQ(read_file(path + ".0"), "third\n");
    EXPECT_FALSE(fs::exists("other.log"));
}

// Without a path the host's name is taken by its rule, with the limits given.
TEST(FileStart, WithoutAPathTheNameIsRefusedOrTaken) {
    TempDir dir;
    elog_file_set_start(nullptr, 4, 0);
    EXPECT_TRUE(elog_file_name_refused("logs-of-my-host/app.log"));
    EXPECT_FALSE(elog_file_name_refused("nineteen-chars.log1"));
    EXPECT_FALSE(elog_file_name_refused(nullptr));
    elog_file_init("logs-of-my-host/app.log");
    write_line("first");
    write_line("second");
    EXPECT_EQ(read_file(ELOG_FILE_DEFAULT_NAME), "first\nsecond\n");
}

}  // namespace
