// The wait that goes on while something moves: it ends when its condition
// holds, gives up once the progress stands still, and keeps to its limit
// even while the progress moves.
#include <gtest/gtest.h>

#include "platform/progress_wait.h"

namespace {

struct wait_case {
    const char *name;
    int done_after;      // looks until the condition holds (-1: never)
    bool moving;         // the progress changes at every look
    uint64_t most_ms;    // the limit
    progress_wait_result want;
};

class ProgressWait : public ::testing::TestWithParam<wait_case> {};

TEST_P(ProgressWait, EndsAsItsCaseSays) {
    const wait_case &c = GetParam();
    int looks = 0;
    uint64_t value = 0;
    progress_wait_result got = wait_while_progress(
        [&] { return c.done_after >= 0 && looks++ >= c.done_after; },
        [&] { return c.moving ? ++value : value; }, [] { plat_sleep_ms(1); }, 20, c.most_ms);
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressWait,
    ::testing::Values(wait_case{"done_at_once", 0, false, UINT64_MAX, PROGRESS_DONE},
                      wait_case{"done_while_moving", 50, true, UINT64_MAX, PROGRESS_DONE},
                      wait_case{"still_for_too_long", -1, false, UINT64_MAX, PROGRESS_STALLED},
                      wait_case{"moving_past_the_limit", -1, true, 60, PROGRESS_TIMED_OUT}),
    [](const ::testing::TestParamInfo<wait_case> &p) { return std::string(p.param.name); });

}  // namespace
