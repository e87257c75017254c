/*
 * One info record, logged synchronously, must reach the console as a single exact line, without
 * its file, function or line number.
 */
#include <gtest/gtest.h>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"

TEST(Smoke, FirstWorkedExample) {
    vqlog_init("x.log");
    elog_async_enabled(false);
    fake_platform::clear_console();
    vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "started %d workers", 4);
    EXPECT_EQ(fake_platform::console(), "I[03-07 14:05:09.042 tid:0078] main  started 4 workers\n");
}
