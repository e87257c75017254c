// The host of detach_host.c, run in a scratch directory: it ends, and the
// lines its plugin logged are all in the log file, although the plugin's
// process detach waited after the system had ended the writer thread.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "temp_dir.h"

TEST(ProcessDetach, WaitInAPluginsDetachEndsAndLosesNothing) {
    TempDir dir;
    std::string command = "\"" DETACH_HOST_PATH "\" 300 >stdout.txt";
    ASSERT_EQ(system(command.c_str()), 0);
    std::string file = read_file("detach.log");
    for (int n = 0; n < 300; n++) {
        std::string line = "plugin line " + std::to_string(n) + "\n";
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
}
