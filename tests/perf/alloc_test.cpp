// No heap allocation per record once start-up is done: the allocations of
// the whole process (producers and the worker) are counted over many records
// on the real platform, through every piece of the line and every filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "VQLOGAPI.h"
#include "alloc_counter.h"
#include "elog/elog.h"

namespace {

// Standard output goes to /dev/null while records are written.
class QuietConsole {
public:
    QuietConsole() : saved_(dup(1)) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietConsole() {
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

const std::string long_message(2000, 'x');

// One round of records over the levels, the line's pieces and the filters.
void records(int round) {
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        vqlog_output(level, "main", "src/app.c", "run", 42, "started %d workers", round);
    }
    vqlog_output(ELOG_LVL_ERROR, "VQLOGAPI", nullptr, nullptr, -1, "disk %s", "full");
    vqlog_output(ELOG_LVL_INFO, "net", "src/net.c", "connect_peer", 88, "%s", long_message.c_str());
    vqlog_output(ELOG_LVL_WARN, "", "src/app.c", nullptr, 123456, "%d %s %f", round, "text", 1.5);
}

void filtered_records(int round) {
    elog_set_text_color_enabled(true);
    records(round);
    elog_set_text_color_enabled(false);
    elog_set_filter_tag_lvl("net", ELOG_LVL_ERROR);
    records(round);
    elog_set_filter_tag_lvl("net", ELOG_LVL_VERBOSE);
    elog_set_filter_keyword("tid:");
    records(round);
    elog_set_filter_keyword("absent");
    records(round);
    elog_set_filter_keyword(nullptr);
    elog_set_filter_tag("ma");
    records(round);
    elog_set_filter_tag(nullptr);
}

TEST(Allocations, NoneOverManyRecords) {
    QuietConsole quiet;
    vqlog_init("alloc.log");
    // Start-up: each path once, so that the streams have their buffers.
    filtered_records(0);
    vqlog_waitLogOutput();

    long before = alloc_counter::allocations();
    for (int round = 1; round <= 200; round++) {
        filtered_records(round);
        if (round % 20 == 0) vqlog_waitLogOutput();
    }
    vqlog_waitLogOutput();
    EXPECT_EQ(alloc_counter::allocations() - before, 0);
}

TEST(Allocations, NoneOnASecondThreadAfterItsFirstRecord) {
    QuietConsole quiet;
    vqlog_init("alloc.log");
    records(0);
    vqlog_waitLogOutput();
    long during = -1;
    std::thread([&] {
        records(1);
        vqlog_waitLogOutput();
        long before = alloc_counter::allocations();
        for (int round = 2; round < 100; round++) records(round);
        vqlog_waitLogOutput();
        during = alloc_counter::allocations() - before;
    }).join();
    EXPECT_EQ(during, 0);
}

// The counter sees an allocation: the zero counts above are real.
TEST(Allocations, CounterCounts) {
    long before = alloc_counter::allocations();
    void *volatile block = malloc(16);
    free(block);
    std::string grown(100, 'y');
    EXPECT_GE(alloc_counter::allocations() - before, 2);
}

}  // namespace
