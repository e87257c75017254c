// The host of wide_host.c, run in a scratch directory: each record's message
// in its log file is the UTF-8 text that the table gives for it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "conversions.h"
#include "temp_dir.h"

namespace {

// The message of each line: what follows the tag field.
std::vector<std::string> messages_of(const std::string &log) {
    const std::string tag = "] mingw ";
    std::vector<std::string> messages;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(tag);
        messages.push_back(at == std::string::npos ? line : line.substr(at + tag.size()));
    }
    return messages;
}

}  // namespace

TEST(WideText, AMinGWHostsWideTextIsLoggedAsUtf8) {
    TempDir dir;
    ASSERT_EQ(system("\"" WIDE_HOST_PATH "\" >stdout.txt"), 0);
    std::vector<std::string> expected;
#define WIDE(text, ...) expected.push_back(text);
    VQLOG_WIDE_CONVERSIONS(WIDE)
#undef WIDE
    EXPECT_EQ(messages_of(read_file("wide.log")), expected);
}
