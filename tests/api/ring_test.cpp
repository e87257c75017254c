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

const size_t RING = fake_platform::kFakeReserve;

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

// The file writer's take of at most `bound` bytes, consumed.
std::string take_run(size_t bound) {
    elog_output_lock();
    elog_ring_run run;
    size_t size = elog_ring_peek(bound, &run);
    std::string text(run.part[0], run.len[0]);
    if (size != 0) text.append(run.part[1], run.len[1]);
    elog_ring_consume(size);
    elog_output_unlock();
    return text;
}

std::string console_take(size_t size, uint64_t *missed) {
    std::string buf(size, '\0');
    elog_output_lock();
    buf.resize(elog_ring_console_take(&buf[0], size, missed));
    elog_output_unlock();
    return buf;
}

// A drained ring goes back to its start, so a ring whose next take begins
// at `pos` holds a line there: a filler before it is put and taken, and the
// two-byte keeper "k\n" stays queued.
const std::string KEEPER = "k\n";
void ring_at(size_t pos) {
    if (pos == 0) return;
    ASSERT_EQ(put(line_of(pos, 'x')), pos);
    ASSERT_EQ(put(KEEPER), KEEPER.size());
    ASSERT_EQ(take_run(pos).size(), pos);
    ASSERT_EQ(elog_async_get_ring_state().take_pos, pos);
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

// Without a start-up the ring reserves on first use: the fake platform
// grants the size the tests work with.
TEST(Ring, StartsEmpty) {
    EXPECT_EQ(elog_ring_capacity(), RING);
    expect_ring({0, 0, false, true, 0});
}

struct put_case {
    const char *name;
    size_t start;    // where the ring's first queued line stands (see ring_at)
    size_t queued;   // bytes queued before the put under test, after the keeper
    size_t size;     // the put under test
    size_t result;
    ring_expect after;
};

void PrintTo(const put_case &c, std::ostream *os) { *os << c.name; }

class RingPut : public ::testing::TestWithParam<put_case> {};

TEST_P(RingPut, QueuesALineWholeOrNotAtAll) {
    const put_case &c = GetParam();
    ring_at(c.start);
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
        put_case{"WrapsPastTheEnd", RING - 40, 0, 100, 100, {62, RING - 40, false, false, 102}},
        put_case{"EndsExactlyAtTheEnd", RING - 100, 0, 98, 98, {0, RING - 100, false, false, 100}},
        put_case{"FillsAroundTheEnd", RING - 40, 100, RING - 102, RING - 102,
                 {RING - 40, RING - 40, true, false, RING}}),
    [](const ::testing::TestParamInfo<put_case> &info) { return std::string(info.param.name); });

TEST(Ring, TakeFromEmptyOrOfZeroBytesChangesNothing) {
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "");
    expect_ring({0, 0, false, true, 0});
    ASSERT_EQ(put("ab\n"), 3u);
    EXPECT_EQ(take(0), "");
    expect_ring({3, 0, false, false, 3});
}

// Once nothing is left, both positions go back to the ring's start.
TEST(Ring, TakesOneLineAtATimeAndRewindsOnceDrained) {
    ASSERT_EQ(put("a\n"), 2u);
    ASSERT_EQ(put("bc\n"), 3u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "a\n");
    expect_ring({5, 2, false, false, 3});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "bc\n");
    expect_ring({0, 0, false, true, 0});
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
    ring_at(RING - 40);
    std::string line = line_of(100, 'w');
    line[0] = 'h';  // bytes in both halves differ from their neighbours
    line[60] = 'm';
    ASSERT_EQ(put(line), 100u);
    ASSERT_EQ(put("next\n"), 5u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), KEEPER);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), line);
    expect_ring({67, 62, false, false, 5});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "next\n");
    expect_ring({0, 0, false, true, 0});
}

TEST(Ring, LineFeedInTheLastByteBringsTheNextLineAlong) {
    ring_at(RING - 100);
    std::string first = line_of(98, 'f');
    std::string second = line_of(30, 's');
    ASSERT_EQ(put(first), 98u);
    ASSERT_EQ(put(second), 30u);
    ASSERT_EQ(put("third\n"), 6u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), KEEPER);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), first + second);
    expect_ring({36, 30, false, false, 6});
}

TEST(Ring, TakesFromAFullRing) {
    std::string lines;
    while (lines.size() + 1000 <= RING) lines += line_of(1000, static_cast<char>('a' + lines.size() / 1000 % 26));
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

/* ---- the writer's take ----------------------------------------------------- */

// Everything queued within the bound comes in one take, in place: two parts
// across the ring's end. A bound that cuts ends the take after its last whole
// line; a bound without a line feed in it gives the bound's bytes.
TEST(RingRun, TakesEverythingQueuedUpToTheBoundInWholeLines) {
    ring_at(RING - 40);
    std::string wrapped = line_of(100, 'w');
    ASSERT_EQ(put(wrapped), 100u);
    ASSERT_EQ(put("tail\n"), 5u);
    elog_output_lock();
    elog_ring_run run;
    ASSERT_EQ(elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run), 107u);
    EXPECT_EQ(run.len[0], 40u);
    EXPECT_EQ(run.len[1], 67u);
    EXPECT_EQ(std::string(run.part[0], run.len[0]) + std::string(run.part[1], run.len[1]),
              KEEPER + wrapped + "tail\n");
    elog_output_unlock();
    EXPECT_FALSE(elog_async_is_empty()) << "a peek gives nothing up";
    EXPECT_EQ(take_run(106), KEEPER + wrapped);
    EXPECT_EQ(take_run(3), "tai");
    EXPECT_EQ(take_run(ELOG_ASYNC_RUN_SIZE), "l\n");
    expect_ring({0, 0, false, true, 0});
}

/* ---- the console's reader ------------------------------------------------- */

class RingConsole : public ::testing::Test {
protected:
    void SetUp() override { elog_ring_console_attach(true); }
    void TearDown() override { elog_ring_console_attach(false); }
};

// The console reads the same lines on its own; a line stays held until both
// readers have it.
TEST_F(RingConsole, SecondReaderGetsTheSameLines) {
    ASSERT_EQ(put("one\n"), 4u);
    ASSERT_EQ(put("two\n"), 4u);
    EXPECT_EQ(take_run(ELOG_ASYNC_RUN_SIZE), "one\ntwo\n");
    EXPECT_EQ(elog_async_buf_used(), 8u);
    uint64_t missed = 99;
    EXPECT_EQ(console_take(5, &missed), "one\n");
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(console_take(64, &missed), "two\n");
    expect_ring({0, 0, false, true, 0});
}

// When a line finds no room only because the console lags, the console's
// oldest lines (which the file has) are skipped, whole, and counted for the
// console's next take; the file never loses one. Lines the file still needs
// are never skipped: a line that does not fit then is dropped.
TEST_F(RingConsole, LaggingConsoleIsSkippedWholeLinesBeforeALineIsDropped) {
    const size_t kLine = 1000;
    size_t lines = RING / kLine;
    for (size_t i = 0; i < lines; i++) ASSERT_EQ(put(line_of(kLine, static_cast<char>('a' + i % 26))), kLine);
    std::string file_run = take_run(RING);
    ASSERT_EQ(file_run.size(), lines * kLine);
    ASSERT_EQ(put(line_of(2 * kLine, 'N')), 2 * kLine) << "the console's lines are given up for it";
    uint64_t missed = 0;
    std::string shown = console_take(RING, &missed);
    ASSERT_GT(missed, 0u);
    EXPECT_EQ(missed * kLine + shown.size(), lines * kLine + 2 * kLine);
    EXPECT_EQ(shown.size() % kLine, 0u) << "the console resumes at a line's start";
    EXPECT_EQ(shown.substr(shown.size() - 2 * kLine), line_of(2 * kLine, 'N'));
    EXPECT_EQ(take_run(RING), line_of(2 * kLine, 'N'));

    std::string fill = line_of(RING - 10, 'F');
    ASSERT_EQ(put(fill), fill.size());
    EXPECT_EQ(put(line_of(20, 'D')), 0u) << "the file's lines are never skipped";
}

/* ---- memory ---------------------------------------------------------------- */

// A burst commits memory as it reaches further into the ring; once the ring
// has drained, what lies beyond the part that is kept goes back.
TEST(RingMemory, BurstCommitsAndDrainedRingGivesBack) {
    int commits = fake_platform::mem_commits();
    ASSERT_EQ(put(line_of(100, 's')), 100u);
    int small = fake_platform::mem_commits();
    EXPECT_EQ(small, commits + 1) << "a line commits the first step";
    std::string big = line_of(RING - 200, 'b');
    ASSERT_EQ(put(big), big.size());
    EXPECT_GT(fake_platform::mem_commits(), small);
    EXPECT_EQ(elog_ring_committed(), RING);
    int releases = fake_platform::mem_releases();
    elog_output_lock();
    elog_ring_rewind();
    elog_output_unlock();
    EXPECT_EQ(fake_platform::mem_releases(), releases) << "nothing goes back while lines are queued";
    take_run(RING);
    elog_output_lock();
    elog_ring_rewind();
    elog_output_unlock();
    EXPECT_EQ(fake_platform::mem_releases(), releases + 1);
    EXPECT_GT(elog_ring_committed(), 0u);
    EXPECT_LT(elog_ring_committed(), RING / 2);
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

    // Whether the console starts with `prefix` within a few seconds.
    static bool console_shows_soon(const std::string &prefix) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fake_platform::console().compare(0, prefix.size(), prefix) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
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

// Lines queued together reach the console together: the writer takes them
// in one run, the console stage prints them in one write.
TEST_F(Dispatch, LinesQueuedTogetherGoOutInOneWrite) {
    start_worker();
    std::string long_line = line_of(1024, 'L');
    queue({"first\n", long_line});
    EXPECT_TRUE(console_soon("first\n" + long_line));
    EXPECT_EQ(fake_platform::console_writes(), 1);
}

// A line that does not fit the free space is dropped whole, never cut; once
// lines are lost, lines are queued again only when there is room for many.
TEST_F(Dispatch, LineThatDoesNotFitIsDroppedWhole) {
    start_worker();
    std::string filler = line_of(RING - 50, 'f');

    // The worker cannot take until the lines are queued; the last one fits,
    // but not with room for many behind the notice that is due.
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
    // The filler is written, and printed: there is room again.
    ASSERT_TRUE(console_shows_soon(filler));
    queue({"after\n"});
    EXPECT_TRUE(console_soon(filler +
                             "W[03-07 14:05:09.042 tid:0078] elog  3 lines dropped (output queue full)\n"
                             "after\n"));
    EXPECT_EQ(elog_async_dropped_untold(), 0u);
}

// A record that a signal handler made inside the library's output is
// counted with them, and told.
TEST_F(Dispatch, RecordsDroppedByTheReentryRuleAreTold) {
    start_worker();
    elog_async_count_reentry_drop();
    elog_async_count_reentry_drop();
    EXPECT_EQ(elog_async_dropped_untold(), 2u);
    queue({"next\n"});
    EXPECT_TRUE(console_soon("2 lines dropped (made by a signal handler inside the library's output)\nnext\n"));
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
    EXPECT_TRUE(drained_soon());
    EXPECT_TRUE(elog_async_written_to(mark));
    EXPECT_TRUE(console_shows_soon("early\n"));
}

// Wake-ups with nothing queued never make the ring look busy, so a host
// that waits while nothing is queued returns without sleeping.
TEST_F(Dispatch, IdleWakeUpsNeverLookBusy) {
    start_worker();
    int busy = 0;
    for (int wake = 0; wake < 2000; wake++) {
        elog_async_output_notice();
        for (int look = 0; look < 2000; look++) busy += written() ? 0 : 1;
    }
    EXPECT_EQ(busy, 0);
}

// Only records of levels A and E ask their producer to wake the writer;
// the others are found by the writer on its own, and written all the same.
TEST_F(Dispatch, OnlyAssertAndErrorRecordsWakeTheWriter) {
    start_worker();
    const struct {
        uint8_t level;
        bool wakes;
    } cases[] = {{ELOG_LVL_ASSERT, true}, {ELOG_LVL_ERROR, true},  {ELOG_LVL_WARN, false},
                 {ELOG_LVL_INFO, false},  {ELOG_LVL_DEBUG, false}, {ELOG_LVL_VERBOSE, false}};
    std::string want;
    for (const auto &c : cases) {
        std::string line = "level " + std::to_string(c.level) + "\n";
        elog_output_lock();
        bool wake = elog_async_output(c.level, line.data(), line.size());
        elog_output_unlock();
        EXPECT_EQ(wake, c.wakes) << "level " << int(c.level);
        want += line;
    }
    EXPECT_TRUE(console_soon(want));
}
