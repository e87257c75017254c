// The asynchronous ring as a unit: puts, takes and the flags, with no worker
// (the tests call put and take themselves), then the dispatch and the worker
// over the fake platform's console.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "elog/elog_port.h"
#include "fake_platform.h"

namespace {

const size_t RING = ELOG_ASYNC_OUTPUT_BUF_SIZE;

// A line of `size` bytes whose last byte is a line feed; `fill` tells lines apart.
std::string line_of(size_t size, char fill) {
    std::string line(size, fill);
    if (size != 0) line.back() = '\n';
    return line;
}

size_t put(const std::string &bytes) { return elog_async_put_log(bytes.data(), bytes.size()); }

std::string take(size_t size) {
    std::string buf(size, '\0');
    buf.resize(elog_async_get_line_log(&buf[0], size));
    return buf;
}

// Leaves the ring empty with both positions at `pos`.
void empty_ring_at(size_t pos) {
    if (pos == 0) return;
    ASSERT_EQ(put(std::string(pos, 'x')), pos);
    while (elog_async_buf_used() != 0) ASSERT_NE(take(ELOG_ASYNC_TAKE_SIZE).size(), 0u);
    ASSERT_EQ(elog_async_get_ring_state().put_pos, pos);
}

struct ring_expect {
    size_t put_pos;
    size_t take_pos;
    bool full;
    bool empty;
    size_t used;
};

void expect_ring(const ring_expect &want) {
    elog_async_ring_state state = elog_async_get_ring_state();
    EXPECT_EQ(state.put_pos, want.put_pos);
    EXPECT_EQ(state.take_pos, want.take_pos);
    EXPECT_EQ(state.ring_full, want.full);
    EXPECT_EQ(state.ring_empty, want.empty);
    EXPECT_EQ(elog_async_is_empty(), want.empty);
    EXPECT_EQ(elog_async_buf_used(), want.used);
    EXPECT_EQ(elog_async_buf_space(), RING - want.used);
}

}  // namespace

TEST(Ring, StartsEmpty) { expect_ring({0, 0, false, true, 0}); }

struct put_case {
    const char *name;
    size_t start;    // positions of the empty ring before anything is queued
    size_t queued;   // bytes queued before the put under test
    size_t size;     // the put under test
    size_t result;
    ring_expect after;
};

void PrintTo(const put_case &c, std::ostream *os) { *os << c.name; }

class RingPut : public ::testing::TestWithParam<put_case> {};

TEST_P(RingPut, QueuesALineWholeOrNotAtAll) {
    const put_case &c = GetParam();
    empty_ring_at(c.start);
    if (c.queued != 0) {
        ASSERT_EQ(put(std::string(c.queued, 'q')), c.queued);
    }
    EXPECT_EQ(put(std::string(c.size, 'p')), c.result);
    expect_ring(c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingPut,
    ::testing::Values(
        put_case{"ZeroIntoEmpty", 0, 0, 0, 0, {0, 0, false, true, 0}},
        put_case{"HundredIntoEmpty", 0, 0, 100, 100, {100, 0, false, false, 100}},
        put_case{"WholeRingIntoEmpty", 0, 0, RING, RING, {0, 0, true, false, RING}},
        put_case{"MoreThanRingIsDropped", 0, 0, RING + 60, 0, {0, 0, false, true, 0}},
        put_case{"ExactlyTheFreeSpace", 0, RING - 240, 240, 240, {0, 0, true, false, RING}},
        put_case{"BeyondTheFreeSpaceIsDropped", 0, RING - 240, 300, 0,
                 {RING - 240, 0, false, false, RING - 240}},
        put_case{"IntoFullRingChangesNothing", 0, RING, 1, 0, {0, 0, true, false, RING}},
        put_case{"ZeroIntoPartlyFilled", 0, 50, 0, 0, {50, 0, false, false, 50}},
        put_case{"WrapsPastTheEnd", RING - 40, 0, 100, 100, {60, RING - 40, false, false, 100}},
        put_case{"EndsExactlyAtTheEnd", RING - 100, 0, 100, 100, {0, RING - 100, false, false, 100}},
        put_case{"FillsAroundTheEnd", RING - 40, 100, RING - 100, RING - 100,
                 {RING - 40, RING - 40, true, false, RING}}),
    [](const ::testing::TestParamInfo<put_case> &info) { return std::string(info.param.name); });

TEST(Ring, TakeFromEmptyOrOfZeroBytesChangesNothing) {
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "");
    expect_ring({0, 0, false, true, 0});
    ASSERT_EQ(put("ab\n"), 3u);
    EXPECT_EQ(take(0), "");
    expect_ring({3, 0, false, false, 3});
}

TEST(Ring, TakesOneLineAtATime) {
    ASSERT_EQ(put("a\n"), 2u);
    ASSERT_EQ(put("bc\n"), 3u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "a\n");
    expect_ring({5, 2, false, false, 3});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "bc\n");
    expect_ring({5, 5, false, true, 0});
}

TEST(Ring, LongLineComesInPiecesOfTheTakeSize) {
    std::string line = line_of(1024, 'L');
    ASSERT_EQ(put(line), 1024u);
    std::string first = take(ELOG_ASYNC_TAKE_SIZE);
    EXPECT_EQ(first, line.substr(0, ELOG_ASYNC_TAKE_SIZE));
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_FALSE(elog_async_is_empty());
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), line.substr(ELOG_ASYNC_TAKE_SIZE));
    EXPECT_TRUE(elog_async_is_empty());
}

TEST(Ring, LineAcrossTheEndComesBackWhole) {
    empty_ring_at(RING - 40);
    std::string line = line_of(100, 'w');
    line[0] = 'h';  // bytes in both halves differ from their neighbours
    line[60] = 'm';
    ASSERT_EQ(put(line), 100u);
    ASSERT_EQ(put("next\n"), 5u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), line);
    expect_ring({65, 60, false, false, 5});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "next\n");
    expect_ring({65, 65, false, true, 0});
}

TEST(Ring, TakeEndingAtTheRingsEndWithoutLineFeed) {
    empty_ring_at(RING - 40);
    ASSERT_EQ(put(std::string(40, 'e')), 40u);
    ASSERT_EQ(put("z\n"), 2u);
    // The allowance stops the copy at the ring's end: nothing of the start.
    EXPECT_EQ(take(40), std::string(40, 'e'));
    expect_ring({2, 0, false, false, 2});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "z\n");
    expect_ring({2, 2, false, true, 0});
}

TEST(Ring, LineFeedInTheLastByteBringsTheNextLineAlong) {
    empty_ring_at(RING - 100);
    std::string first = line_of(100, 'f');
    std::string second = line_of(30, 's');
    ASSERT_EQ(put(first), 100u);
    ASSERT_EQ(put(second), 30u);
    ASSERT_EQ(put("third\n"), 6u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), first + second);
    expect_ring({36, 30, false, false, 6});
}

TEST(Ring, TakesFromAFullRing) {
    std::string lines;
    while (lines.size() + 1000 <= RING) lines += line_of(1000, static_cast<char>('a' + lines.size() / 1000));
    lines += line_of(RING - lines.size(), 'r');
    ASSERT_EQ(put(lines), RING);
    expect_ring({0, 0, true, false, RING});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), lines.substr(0, 1000));
    expect_ring({0, 1000, false, false, RING - 1000});
    std::string rest;
    for (std::string piece; !(piece = take(ELOG_ASYNC_TAKE_SIZE)).empty();) rest += piece;
    EXPECT_EQ(rest, lines.substr(1000));
    expect_ring({0, 0, false, true, 0});
}

/* ---- dispatch and worker ------------------------------------------------ */

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { fake_platform::clear_console(); }

    // The caller holds the output lock, as producers do, whenever a worker
    // runs. True when the writer sleeps and is to be woken after the lock.
    static bool output(const std::string &line) {
        return elog_async_output(ELOG_LVL_INFO, line.data(), line.size());
    }

    // Lines queued as a producer queues them: under one hold of the output
    // lock, with the writer woken after it when the queue asks for that.
    static void queue(std::initializer_list<std::string> lines) {
        elog_output_lock();
        bool wake = false;
        for (const std::string &line : lines) wake = output(line) || wake;
        elog_output_unlock();
        if (wake) elog_async_output_notice();
    }

    // Whether the writer has gone to sleep within a few seconds.
    static bool asleep_soon() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!elog_async_writer_sleeps()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The worker has written everything queued.
    static bool written() { return elog_async_written_to(elog_async_queued_mark()); }

    static void drain() {
        while (!written()) std::this_thread::yield();
    }

    // Whether the worker writes everything queued within a few seconds: a
    // wake-up that never comes fails the test instead of hanging it.
    static bool drained_soon() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!written()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Whether the console shows `want` within a few seconds; false (with
    // what it shows) when it never does or shows more.
    static ::testing::AssertionResult console_soon(const std::string &want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fake_platform::console().size() < want.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string shown = fake_platform::console();
        if (shown == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "console ends with \""
                                             << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0)
                                             << "\" (" << shown.size() << " bytes, " << want.size() << " wanted)";
    }

    static void start_worker() {
        ASSERT_EQ(elog_async_init(), 0);
        elog_set_output_lock_enabled(true);
        elog_async_enabled(true);
    }
};

TEST_F(Dispatch, WritesStraightThroughWhileSwitchedOff) {
    output("sync\n");
    EXPECT_EQ(fake_platform::console(), "sync\n");
    expect_ring({0, 0, false, true, 0});
}

TEST_F(Dispatch, StaysSynchronousWithoutAWorker) {
    elog_async_enabled(true);
    output("no worker\n");
    EXPECT_EQ(fake_platform::console(), "no worker\n");
    expect_ring({0, 0, false, true, 0});
}

TEST_F(Dispatch, WorkerWritesQueuedLinesAndPiecesOfTheTakeSize) {
    ASSERT_EQ(elog_async_init(), 0);
    elog_set_output_lock_enabled(true);
    elog_async_enabled(true);
    std::string long_line = line_of(1024, 'L');
    queue({"first\n", long_line});
    drain();
    EXPECT_EQ(fake_platform::console(), "first\n" + long_line);
    EXPECT_EQ(fake_platform::console_writes(), 3);
}

// A line that does not fit the free space is dropped whole, never cut.
TEST_F(Dispatch, LineThatDoesNotFitIsDroppedWhole) {
    ASSERT_EQ(elog_async_init(), 0);
    elog_set_output_lock_enabled(true);
    elog_async_enabled(true);
    std::string filler = line_of(RING - 50, 'f');

    // The worker cannot take until the lines are queued; the last one fits,
    // but not behind the notice that is due.
    queue({filler, line_of(51, 'x'), line_of(50, 'y')});
    // Once the writer has emptied the ring it tells the two lost lines.
    EXPECT_TRUE(console_soon(filler + "2 lines dropped (output queue full)\n"));
}

// A notice of lost lines is formatted as any warning record (here with the
// start-up format set of its level) and comes before the next line queued,
// whether the writer found the ring empty first or the line came first.
TEST_F(Dispatch, DroppedLinesAreToldBeforeTheNextLineQueued) {
    start_worker();
    elog_set_fmt(ELOG_LVL_WARN, ELOG_FMT_LVL | ELOG_FMT_TAG | ELOG_FMT_TIME | ELOG_FMT_TID);
    std::string filler = line_of(RING - 10, 'f');
    queue({filler, line_of(11, 'x'), line_of(11, 'x'), line_of(11, 'x')});
    drain();  // the filler is written: there is room again
    queue({"after\n"});
    EXPECT_TRUE(console_soon(filler +
                             "W[03-07 14:05:09.042 tid:0078] elog  3 lines dropped (output queue full)\n"
                             "after\n"));
    EXPECT_EQ(elog_async_dropped_untold(), 0u);
}

// A mark counts the bytes queued before it: it is reached once the writer
// has written and forced those, and no later line holds it back.
TEST_F(Dispatch, MarkIsReachedOnceWhatCameBeforeIsWritten) {
    start_worker();
    elog_output_lock();  // the writer cannot take before the lock is let go
    bool wake = output("early\n");
    uint64_t mark = elog_async_queued_mark();
    EXPECT_EQ(mark, 6u);
    EXPECT_FALSE(elog_async_written_to(mark));
    wake = output("late\n") || wake;
    elog_output_unlock();
    if (wake) elog_async_output_notice();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!elog_async_written_to(mark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(elog_async_written_to(mark));
    EXPECT_NE(fake_platform::console().find("early\n"), std::string::npos);
}

// Wake-ups with nothing queued never make the ring look busy, so a host
// that waits while nothing is queued returns without sleeping.
TEST_F(Dispatch, IdleWakeUpsNeverLookBusy) {
    ASSERT_EQ(elog_async_init(), 0);
    elog_set_output_lock_enabled(true);
    elog_async_enabled(true);
    int busy = 0;
    for (int wake = 0; wake < 2000; wake++) {
        elog_async_output_notice();
        for (int look = 0; look < 2000; look++) busy += written() ? 0 : 1;
    }
    EXPECT_EQ(busy, 0);
}

// A line queued for a sleeping worker asks its producer to wake it once the
// output lock is let go: a second line, after the worker has gone back to
// sleep, is woken for too.
TEST_F(Dispatch, WorkerIsWokenForLinesQueuedUnderTheLock) {
    start_worker();
    for (const char *line : {"one\n", "two\n"}) {
        fake_platform::clear_console();
        ASSERT_TRUE(asleep_soon());
        queue({line});
        ASSERT_TRUE(drained_soon());
        EXPECT_EQ(fake_platform::console(), line);
    }
}

// Only the first line after the worker fell asleep asks for a post; while
// the worker looks at the ring after a wake-up, lines ask for none and are
// still written. With the output lock held the worker cannot fall asleep.
TEST_F(Dispatch, OnlyASleepingWorkerIsWoken) {
    start_worker();
    ASSERT_TRUE(asleep_soon());
    elog_output_lock();
    EXPECT_TRUE(output("first\n"));
    EXPECT_FALSE(output("second\n"));
    elog_output_unlock();
    elog_async_output_notice();
    ASSERT_TRUE(drained_soon());

    elog_output_lock();
    bool awake = !elog_async_writer_sleeps();
    bool wake = output("third\n");
    elog_output_unlock();
    if (wake) elog_async_output_notice();
    EXPECT_TRUE(awake) << "the worker slept at once after writing";
    EXPECT_FALSE(wake);
    EXPECT_TRUE(console_soon("first\nsecond\nthird\n"));
    EXPECT_TRUE(asleep_soon());
}
