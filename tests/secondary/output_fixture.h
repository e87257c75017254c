// The fixture of the secondary output tests: the core on the fake platform,
// started, with synchronous output, every filter open and the console empty.
#ifndef OUTPUT_FIXTURE_H
#define OUTPUT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        vqlog_init("x.log");
        elog_async_enabled(false);
        elog_set_output_enabled(true);
        elog_set_text_color_enabled(false);
        elog_set_filter(ELOG_LVL_VERBOSE, "", "");
        fake_platform::clear_console();
    }

    // The text of each console write, in order.
    static std::vector<std::string> writes() {
        std::vector<std::string> texts;
        for (const auto &write : fake_platform::console_write_log()) texts.push_back(write.text);
        return texts;
    }
};

#endif
