// The core started as a host starts it, on the fake platform, with output
// kept synchronous so that each record's line is in the captured console as
// soon as vqlog_output returns.
#ifndef STARTED_CORE_H
#define STARTED_CORE_H

#include <gtest/gtest.h>

#include <string>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"

class StartedCore : public ::testing::Test {
protected:
    void SetUp() override {
        vqlog_init("x.log");
        elog_async_enabled(false);
        fake_platform::clear_console();
    }

    // The console text written since the last call.
    static std::string take_console() {
        std::string text = fake_platform::console();
        fake_platform::clear_console();
        return text;
    }
};

#endif
