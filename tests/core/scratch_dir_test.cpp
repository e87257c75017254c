// The tests' scratch directories: each one new, under a name that was free,
// and on POSIX the owner's alone, so that runs of two users or two checkouts
// on one machine never share or block one another's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "scratch_dir.h"

namespace fs = std::filesystem;

TEST(ScratchDir, EachIsNewEmptyAndItsOwnersAlone) {
    std::set<fs::path> made;
    for (int n = 0; n < 20; n++) {
        fs::path dir = make_scratch_dir("vqlog-scratch-Suite/Case-");
        ASSERT_FALSE(dir.empty());
        EXPECT_TRUE(made.insert(dir).second) << dir << " was given twice";
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_EQ((dir.parent_path() / "").string(), (fs::temp_directory_path() / "").string());
        EXPECT_EQ(dir.filename().string().rfind("vqlog-scratch-Suite-Case-", 0), 0u) << dir;
        if (OWNER_ONLY_DIRS) {
            fs::perms others = fs::perms::group_all | fs::perms::others_all;
            EXPECT_EQ(fs::status(dir).permissions() & others, fs::perms::none) << dir;
        }
    }
    for (const fs::path &dir : made) fs::remove(dir);
}
