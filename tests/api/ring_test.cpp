// The ring of queued records as a unit: puts, claims held open and given up,
// the file's peek and consume, the console's reader, the rewind and the
// memory, with no worker (the tests read the ring themselves); then the
// dispatch and the worker over the fake platform's console.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "elog/elog_port.h"
#include "fake_platform.h"

namespace {

const size_t RING = fake_platform::kFakeReserve;
const size_t SLOTS = RING / 64;
const size_t MAX = ELOG_RING_RECORD_MAX;
// The part of the text that stays committed once the ring has drained.
const size_t KEPT = RING / 8 < ELOG_RING_KEEP_COMMITTED ? RING / 8 : ELOG_RING_KEEP_COMMITTED;
// Long enough that no test waits this long for a give-up by time.
const uint64_t NEVER_MS = 3600u * 1000;

// A line of `size` bytes whose last byte is a line feed; `fill` tells lines apart.
std::string line_of(size_t size, char fill) {
    std::string line(size, fill);
    if (size != 0) line.back() = '\n';
    return line;
}

size_t put(const std::string &bytes) { return elog_async_put_log(bytes.data(), bytes.size()); }

// Queues `total` bytes as lines of `record` bytes (the last one shorter).
::testing::AssertionResult fill(size_t total, size_t record = 4000, char fill_byte = 'q') {
    for (size_t done = 0, n = 0; done < total; n++) {
        size_t size = total - done < record ? total - done : record;
        if (put(line_of(size, fill_byte)) != size) {
            return ::testing::AssertionFailure() << "record " << n << " of " << size << " bytes refused after "
                                                 << done << " of " << total << " bytes";
        }
        done += size;
    }
    return ::testing::AssertionSuccess();
}

std::string text_of(const elog_ring_run &run) {
    std::string text(run.part[0], run.len[0]);
    if (run.len[1] != 0) text.append(run.part[1], run.len[1]);
    return text;
}

// The file's peek, left queued.
std::string peek(size_t bound) {
    elog_ring_run run;
    size_t size = elog_ring_peek(bound, &run);
    std::string text = size != 0 ? text_of(run) : std::string();
    EXPECT_EQ(text.size(), size) << "the parts add up to the peek's size";
    return text;
}

// The file writer's take of at most `bound` bytes, consumed.
std::string take_run(size_t bound) {
    std::string text = peek(bound);
    elog_ring_consume(text.size());
    return text;
}

// The one-line take.
std::string take(size_t size) {
    std::string buf(size, '\0');
    buf.resize(elog_async_get_line_log(&buf[0], size));
    return buf;
}

std::string console_take(size_t size, uint64_t *missed) {
    std::string buf(size, '\0');
    buf.resize(elog_ring_console_take(&buf[0], size, missed));
    return buf;
}

// A record claimed and not yet written: its producer stopped between the
// claim and the write, or died there.
struct held_claim {
    elog_ring_claim claim{};
    std::string bytes;
};

// Claims room for `bytes` as a producer does; false when there is none.
bool hold(held_claim &held, const std::string &bytes, size_t room_after = 0) {
    held.bytes = bytes;
    for (int tries = 0; tries < 100; tries++) {
        if (!elog_ring_look(&held.claim)) return false;
        elog_ring_result result = elog_ring_try_claim(&held.claim, bytes.size(), room_after, true);
        if (result != ELOG_RING_RETRY) return result == ELOG_RING_CLAIMED;
    }
    return false;
}

// The held record's write, in two pieces as a line and its notice come.
bool finish(const held_claim &held) {
    size_t half = held.bytes.size() / 2;
    return elog_ring_write(&held.claim, held.bytes.data(), half, held.bytes.data() + half,
                           held.bytes.size() - half);
}

// Reads and gives up everything queued, claims left open included.
void drain() {
    for (int rounds = 0; rounds < 1000000; rounds++) {
        if (!take_run(RING).empty()) continue;
        if (!elog_ring_give_up_unfinished(0)) return;
    }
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

// Each test starts from an empty ring at the start of a lap, whatever the
// tests before it in the same process left.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        elog_ring_console_attach(false);
        drain();
        elog_ring_rewind();
        elog_async_ring_state state = elog_async_get_ring_state();
        ASSERT_TRUE(state.ring_empty);
        ASSERT_EQ(state.put_pos, 0u);
        ASSERT_EQ(state.take_pos, 0u);
    }
    void TearDown() override { elog_ring_console_attach(false); }

    // Brings the ring's end to `pos` (from a lap's start), drained.
    static void ring_at(size_t pos) {
        ASSERT_TRUE(fill(pos, 4000, 'z'));
        ASSERT_EQ(take_run(RING).size(), pos);
        ASSERT_EQ(elog_async_get_ring_state().put_pos, pos % RING);
        ASSERT_TRUE(elog_async_is_empty());
    }
};

}  // namespace

// Without a start-up the ring reserves on first use: the fake platform
// grants the size the tests work with, and one slot per 64 bytes.
TEST(Ring, StartsEmpty) {
    EXPECT_EQ(elog_ring_capacity(), RING);
    EXPECT_EQ(elog_ring_slot_count(), SLOTS);
    expect_ring({0, 0, false, true, 0});
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

/* ---- puts ------------------------------------------------------------------- */

struct put_case {
    const char *name;
    size_t start;    // the ring's end, drained, before anything is queued
    size_t queued;   // bytes queued before the put under test
    size_t record;   // in records of this size
    size_t size;     // the put under test
    size_t result;
    ring_expect after;
};

void PrintTo(const put_case &c, std::ostream *os) { *os << c.name; }

class RingPut : public RingTest, public ::testing::WithParamInterface<put_case> {};

TEST_P(RingPut, QueuesARecordWholeOrNotAtAll) {
    const put_case &c = GetParam();
    ring_at(c.start);
    ASSERT_TRUE(fill(c.queued, c.record));
    uint64_t queued_mark = elog_ring_queued_mark();
    EXPECT_EQ(put(line_of(c.size, 'p')), c.result);
    expect_ring(c.after);
    EXPECT_EQ(elog_ring_queued_mark(), queued_mark + c.result);
    if (c.result == 0) return;
    // The record comes back whole, after everything queued before it.
    EXPECT_EQ(take_run(RING).size() + take_run(RING).size(), c.queued + c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingPut,
    ::testing::Values(
        put_case{"ZeroIsRefused", 0, 0, 4000, 0, 0, {0, 0, false, true, 0}},
        put_case{"OneByte", 0, 0, 4000, 1, 1, {1, 0, false, false, 1}},
        put_case{"ARecordOfTheWholeRing", 0, 0, 4000, RING, RING, {0, 0, true, false, RING}},
        put_case{"OneMoreThanTheRingIsRefused", 0, 0, 4000, RING + 1, 0, {0, 0, false, true, 0}},
        put_case{"OneOverTheLargestRecordIsRefused", 0, 0, 4000, MAX + 1, 0, {0, 0, false, true, 0}},
        put_case{"ExactlyTheFreeSpace", 0, RING - 240, 4000, 240, 240, {0, 0, true, false, RING}},
        put_case{"BeyondTheFreeSpaceIsRefused", 0, RING - 240, 4000, 300, 0,
                 {RING - 240, 0, false, false, RING - 240}},
        put_case{"IntoAFullRingIsRefused", 0, RING, 4000, 1, 0, {0, 0, true, false, RING}},
        put_case{"WrapsPastTheEnd", RING - 40, 0, 4000, 100, 100, {60, RING - 40, false, false, 100}},
        put_case{"EndsExactlyAtTheEnd", RING - 100, 0, 4000, 100, 100, {0, RING - 100, false, false, 100}},
        put_case{"FillsAroundTheEnd", RING - 40, RING - 100, 4000, 100, 100,
                 {RING - 40, RING - 40, true, false, RING}},
        // Tiny records use up the slots long before the text.
        put_case{"TheLastSlot", 0, SLOTS - 1, 1, 1, 1, {SLOTS, 0, false, false, SLOTS}},
        put_case{"NoSlotLeftIsRefused", 0, SLOTS, 1, 1, 0, {SLOTS, 0, false, false, SLOTS}},
        put_case{"NoSlotLeftAcrossTheEndIsRefused", RING - 100, SLOTS, 1, 1, 0,
                 {SLOTS - 100, RING - 100, false, false, SLOTS}}),
    [](const ::testing::TestParamInfo<put_case> &info) { return std::string(info.param.name); });

// A slot comes back as soon as the file has read its record: the slots go
// round several laps with every record in order.
TEST_F(RingTest, SlotsComeBackAsRecordsAreRead) {
    ASSERT_TRUE(fill(SLOTS, 1, 'a'));
    ASSERT_EQ(put("b"), 0u) << "every slot is taken";
    for (size_t n = 0; n < 3 * SLOTS; n++) {
        std::string next(1, static_cast<char>('a' + n % 26));
        ASSERT_EQ(take_run(1), n < SLOTS ? "\n" : std::string(1, static_cast<char>('a' + (n - SLOTS) % 26)))
            << "record " << n;
        ASSERT_EQ(put(next), 1u) << "record " << n;
        ASSERT_EQ(put("b"), 0u) << "record " << n;
    }
    EXPECT_EQ(elog_async_buf_used(), SLOTS);
    EXPECT_EQ(elog_ring_file_space(), RING - SLOTS);
}

/* ---- the producer's protocol ---------------------------------------------- */

struct claim_case {
    const char *name;
    size_t size;
    size_t room_after;
    elog_ring_result result;
};

void PrintTo(const claim_case &c, std::ostream *os) { *os << c.name; }

class RingClaim : public RingTest, public ::testing::WithParamInterface<claim_case> {};

// With 1000 bytes free, a claim needs its size and `room_after` free.
TEST_P(RingClaim, NeedsItsSizeAndTheRoomAfterIt) {
    const claim_case &c = GetParam();
    ASSERT_TRUE(fill(RING - 1000));
    uint64_t queued_mark = elog_ring_queued_mark();
    elog_ring_claim claim;
    ASSERT_TRUE(elog_ring_look(&claim));
    EXPECT_EQ(elog_ring_try_claim(&claim, c.size, c.room_after, true), c.result);
    size_t claimed = c.result == ELOG_RING_CLAIMED ? c.size : 0;
    EXPECT_EQ(elog_ring_queued_mark(), queued_mark + claimed);
    EXPECT_EQ(elog_async_buf_used(), RING - 1000 + claimed);
    if (claimed == 0) return;
    std::string bytes = line_of(c.size, 'c');
    EXPECT_TRUE(elog_ring_write(&claim, bytes.data(), bytes.size(), nullptr, 0));
    std::string all = take_run(RING);
    ASSERT_EQ(all.size(), RING - 1000 + claimed);
    EXPECT_EQ(all.substr(all.size() - bytes.size()), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingClaim,
    ::testing::Values(claim_case{"LessThanTheSpace", 999, 0, ELOG_RING_CLAIMED},
                      claim_case{"TheSpace", 1000, 0, ELOG_RING_CLAIMED},
                      claim_case{"MoreThanTheSpace", 1001, 0, ELOG_RING_FULL},
                      claim_case{"WithRoomAfterThatFits", 500, 500, ELOG_RING_CLAIMED},
                      claim_case{"WithRoomAfterThatDoesNot", 500, 501, ELOG_RING_FULL},
                      claim_case{"Empty", 0, 0, ELOG_RING_FULL},
                      claim_case{"LargerThanARecord", MAX + 1, 0, ELOG_RING_FULL}),
    [](const ::testing::TestParamInfo<claim_case> &info) { return std::string(info.param.name); });

// A look overtaken by another record's claim is retried: it claims at the
// queue's new end, after that record.
TEST_F(RingTest, ALookOvertakenByAnotherClaimIsRetried) {
    uint64_t queued_mark = elog_ring_queued_mark();
    elog_ring_claim late;
    ASSERT_TRUE(elog_ring_look(&late));
    ASSERT_EQ(put("first\n"), 6u);
    EXPECT_EQ(elog_ring_try_claim(&late, 7, 0, true), ELOG_RING_RETRY);
    EXPECT_EQ(elog_ring_queued_mark(), queued_mark + 6);
    ASSERT_TRUE(elog_ring_look(&late));
    ASSERT_EQ(elog_ring_try_claim(&late, 7, 0, true), ELOG_RING_CLAIMED);
    ASSERT_TRUE(elog_ring_write(&late, "sec", 3, "ond\n", 4));
    EXPECT_EQ(take_run(RING), "first\nsecond\n");
}

/* ---- the one-line take ------------------------------------------------------ */

TEST_F(RingTest, TakeFromEmptyOrOfZeroBytesChangesNothing) {
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "");
    expect_ring({0, 0, false, true, 0});
    ASSERT_EQ(put("ab\n"), 3u);
    EXPECT_EQ(take(0), "");
    expect_ring({3, 0, false, false, 3});
}

// Positions no longer go back when the ring drains: only the rewind does that.
TEST_F(RingTest, TakesOneLineAtATimeAndKeepsItsPlaceOnceDrained) {
    ASSERT_EQ(put("a\n"), 2u);
    ASSERT_EQ(put("bc\n"), 3u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "a\n");
    expect_ring({5, 2, false, false, 3});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "bc\n");
    expect_ring({5, 5, false, true, 0});
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

// A take may end inside a record; the record's text and slot stay taken
// until it has been read whole.
TEST_F(RingTest, LineTakeEndsAtALineFeedInsideARecord) {
    ASSERT_EQ(put("one\ntwo\n"), 8u);
    ASSERT_EQ(put("three\n"), 6u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "one\n");
    expect_ring({14, 4, false, false, 14});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "two\n");
    expect_ring({14, 8, false, false, 6});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "three\n");
    expect_ring({14, 14, false, true, 0});
}

TEST_F(RingTest, LongRecordComesInPiecesOfTheTakeSize) {
    std::string line = line_of(10000, 'L');
    ASSERT_EQ(put(line), 10000u);
    std::string got;
    for (size_t piece = 0; piece < 9; piece++) {
        std::string part = take(ELOG_ASYNC_TAKE_SIZE);
        EXPECT_EQ(part.size(), ELOG_ASYNC_TAKE_SIZE);
        got += part;
    }
    EXPECT_FALSE(elog_async_is_empty());
    got += take(2 * ELOG_ASYNC_TAKE_SIZE);
    EXPECT_EQ(got, line);
    EXPECT_TRUE(elog_async_is_empty());
}

TEST_F(RingTest, RecordAcrossTheEndComesBackWhole) {
    ring_at(RING - 40);
    std::string line = line_of(100, 'w');
    line[0] = 'h';  // bytes in both halves differ from their neighbours
    line[39] = 'e';
    line[40] = 's';
    ASSERT_EQ(put(line), 100u);
    ASSERT_EQ(put("next\n"), 5u);
    expect_ring({65, RING - 40, false, false, 105});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), line);
    expect_ring({65, 60, false, false, 5});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "next\n");
    expect_ring({65, 65, false, true, 0});
}

// A record may take the whole ring, from anywhere in it.
TEST_F(RingTest, RecordOfTheWholeRingAcrossTheEnd) {
    ring_at(RING - 40);
    std::string whole(RING, 'w');
    for (size_t i = 0; i < RING; i += 997) whole[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(put(whole), RING);
    expect_ring({RING - 40, RING - 40, true, false, RING});
    EXPECT_EQ(put("x"), 0u);
    elog_ring_run run;
    ASSERT_EQ(elog_ring_peek(RING, &run), RING);
    EXPECT_EQ(run.len[0], 40u);
    EXPECT_EQ(text_of(run), whole);
    elog_ring_consume(RING);
    expect_ring({RING - 40, RING - 40, false, true, 0});
}

TEST_F(RingTest, LineFeedInTheLastByteBringsTheNextLineAlong) {
    ring_at(RING - 100);
    std::string first = line_of(100, 'f');
    std::string second = line_of(30, 's');
    ASSERT_EQ(put(first), 100u);
    ASSERT_EQ(put(second), 30u);
    ASSERT_EQ(put("third\n"), 6u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), first + second);
    expect_ring({36, 30, false, false, 6});
}

TEST_F(RingTest, TakesFromAFullRing) {
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < RING) {
        size_t size = RING - total < 1000 ? RING - total : 1000;
        lines.push_back(line_of(size, static_cast<char>('a' + lines.size() % 26)));
        ASSERT_EQ(put(lines.back()), size);
        total += size;
    }
    expect_ring({0, 0, true, false, RING});
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), lines[0]);
    expect_ring({0, 1000, false, false, RING - 1000});
    for (size_t n = 1; n < lines.size(); n++) ASSERT_EQ(take(ELOG_ASYNC_TAKE_SIZE), lines[n]) << "line " << n;
    expect_ring({0, 0, false, true, 0});
}

// The marks count every byte through many laps of the ring.
TEST_F(RingTest, MarksCountWithoutWrapping) {
    uint64_t start = elog_ring_queued_mark();
    ASSERT_EQ(elog_ring_file_mark(), start);
    const size_t kLap = RING - 123;
    for (int lap = 1; lap <= 3; lap++) {
        ASSERT_TRUE(fill(kLap));
        EXPECT_EQ(elog_ring_queued_mark(), start + lap * kLap);
        EXPECT_EQ(elog_ring_file_mark(), start + (lap - 1) * kLap);
        ASSERT_EQ(take_run(RING).size(), kLap);
        EXPECT_EQ(elog_ring_file_mark(), start + lap * kLap);
    }
    EXPECT_EQ(elog_async_get_ring_state().put_pos, 3 * kLap % RING);
}

/* ---- the file's peek, consume and give-up ---------------------------------- */

class RingRun : public RingTest {
protected:
    // Records of 100, 200 and 300 bytes, queued.
    static std::string queue_three() {
        std::string all = line_of(100, 'a') + line_of(200, 'b') + line_of(300, 'c');
        EXPECT_EQ(put(all.substr(0, 100)), 100u);
        EXPECT_EQ(put(all.substr(100, 200)), 200u);
        EXPECT_EQ(put(all.substr(300)), 300u);
        return all;
    }
};

// The peek ends at the end of the last record within its bound; a first
// record longer than the bound is cut at it; a peek gives nothing up.
TEST_F(RingRun, PeekEndsAtARecordsEnd) {
    const struct {
        size_t consumed;  // bytes given up before the peek
        size_t bound;
        size_t size;
    } cases[] = {{0, 1000, 600}, {0, 600, 600}, {0, 599, 300}, {0, 300, 300}, {0, 299, 100},
                 {0, 100, 100},  {0, 99, 99},   {0, 1, 1},     {50, 1000, 550}, {50, 549, 250},
                 {50, 250, 250}, {50, 249, 50}, {50, 49, 49},  {100, 250, 200}, {300, 299, 299}};
    for (const auto &c : cases) {
        SCOPED_TRACE("consumed " + std::to_string(c.consumed) + ", bound " + std::to_string(c.bound));
        drain();
        std::string all = queue_three();
        elog_ring_consume(c.consumed);
        EXPECT_EQ(peek(c.bound), all.substr(c.consumed, c.size));
        EXPECT_EQ(peek(c.bound), all.substr(c.consumed, c.size));
        size_t freed = c.consumed >= 300 ? 300 : c.consumed >= 100 ? 100 : 0;
        EXPECT_EQ(elog_async_buf_used(), 600 - freed) << "a record's bytes are freed when it is read whole";
    }
}

// The run is the ring's own bytes: two parts across its end.
TEST_F(RingRun, PeekIsInPlaceAcrossTheEnd) {
    ring_at(RING - 40);
    std::string wrapped = line_of(100, 'w');
    ASSERT_EQ(put(wrapped), 100u);
    ASSERT_EQ(put("tail\n"), 5u);
    elog_ring_run run;
    ASSERT_EQ(elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run), 105u);
    EXPECT_EQ(run.size, 105u);
    EXPECT_EQ(run.len[0], 40u);
    EXPECT_EQ(run.len[1], 65u);
    EXPECT_EQ(run.part[0] + run.len[0], run.part[1] + RING) << "the first part ends where the ring begins again";
    EXPECT_EQ(text_of(run), wrapped + "tail\n");
    EXPECT_EQ(take_run(104), wrapped);
    EXPECT_EQ(take_run(3), "tai");
    EXPECT_EQ(take_run(ELOG_ASYNC_RUN_SIZE), "l\n");
    expect_ring({65, 65, false, true, 0});
}

// A record longer than the writer's bound comes in pieces of the bound;
// the records after it come once it is read whole.
TEST_F(RingRun, RecordLongerThanTheRunBoundComesInPieces) {
    std::string big = line_of(ELOG_ASYNC_RUN_SIZE + 1000, 'B');
    ASSERT_EQ(put(big), big.size());
    ASSERT_EQ(put("after\n"), 6u);
    EXPECT_EQ(take_run(ELOG_ASYNC_RUN_SIZE), big.substr(0, ELOG_ASYNC_RUN_SIZE));
    EXPECT_EQ(take_run(ELOG_ASYNC_RUN_SIZE), big.substr(ELOG_ASYNC_RUN_SIZE) + "after\n");
    EXPECT_TRUE(elog_async_is_empty());
}

// A record claimed and not yet written holds the file at its place; the
// records behind it wait, committed.
TEST_F(RingRun, PeekStopsAtAClaimNotYetWritten) {
    ASSERT_EQ(put("before\n"), 7u);
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    ASSERT_EQ(put("behind\n"), 7u);
    EXPECT_EQ(elog_ring_queued_mark() - elog_ring_file_mark(), 19u);
    EXPECT_EQ(take_run(RING), "before\n");
    EXPECT_EQ(peek(RING), "");
    EXPECT_FALSE(elog_async_is_empty());
    EXPECT_FALSE(elog_ring_give_up_unfinished(NEVER_MS));
    ASSERT_TRUE(finish(held));
    EXPECT_EQ(take_run(RING), "held\nbehind\n");
    EXPECT_TRUE(elog_async_is_empty());
}

// Claims written in any order: the file reads each once everything before
// it is written.
TEST_F(RingRun, ClaimsWrittenOutOfOrderAreReadInQueueOrder) {
    held_claim a, b, c;
    ASSERT_TRUE(hold(a, "aa\n"));
    ASSERT_TRUE(hold(b, "bbb\n"));
    ASSERT_TRUE(hold(c, "cccc\n"));
    ASSERT_EQ(put("d\n"), 2u);
    ASSERT_TRUE(finish(c));
    EXPECT_EQ(peek(RING), "");
    ASSERT_TRUE(finish(a));
    EXPECT_EQ(take_run(RING), "aa\n");
    ASSERT_TRUE(finish(b));
    EXPECT_EQ(take_run(RING), "bbb\ncccc\nd\n");
}

// The claimant may copy its bytes in pieces, at any place in its record,
// and commits once; once given up, the claim is no longer its own and the
// commit queues nothing.
TEST_F(RingRun, ClaimCopiedInPiecesThenCommitted) {
    held_claim kept, lost;
    ASSERT_TRUE(hold(kept, "abcdefghi\n"));
    ASSERT_TRUE(hold(lost, "lost\n"));
    EXPECT_TRUE(elog_ring_still_claimed(&kept.claim));
    elog_ring_copy(&kept.claim, 5, "fghi\n", 5);
    elog_ring_copy(&kept.claim, 0, "abcde", 5);
    EXPECT_EQ(peek(RING), "") << "copied, not committed";
    ASSERT_TRUE(elog_ring_commit(&kept.claim));
    EXPECT_FALSE(elog_ring_still_claimed(&kept.claim));
    EXPECT_EQ(take_run(RING), "abcdefghi\n");
    EXPECT_TRUE(elog_ring_still_claimed(&lost.claim));
    EXPECT_TRUE(elog_ring_give_up_unfinished(0));
    EXPECT_FALSE(elog_ring_still_claimed(&lost.claim));
    EXPECT_FALSE(elog_ring_commit(&lost.claim));
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

// The give-up waits `after_ms` from when the writer first finds the claim
// unfinished; 0 gives it up at once. (The lower bound cannot fail under load.)
TEST_F(RingRun, GiveUpWaitsForItsTime) {
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    EXPECT_FALSE(elog_ring_give_up_unfinished(NEVER_MS));
    auto first_look = std::chrono::steady_clock::now();
    bool given_up = elog_ring_give_up_unfinished(50);
    auto deadline = first_look + std::chrono::seconds(30);
    while (!given_up && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        given_up = elog_ring_give_up_unfinished(50);
    }
    ASSERT_TRUE(given_up);
    EXPECT_GE(std::chrono::steady_clock::now() - first_look, std::chrono::milliseconds(49));
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_FALSE(elog_ring_give_up_unfinished(0)) << "nothing left to give up";
}

// The give-up takes only a claim not yet written: a record written, whole
// or partly read, stays where it is.
TEST_F(RingRun, GiveUpLeavesWrittenRecords) {
    for (size_t consumed : {size_t{0}, size_t{3}}) {
        SCOPED_TRACE("bytes read of it: " + std::to_string(consumed));
        drain();
        ASSERT_EQ(put("record\n"), 7u);
        elog_ring_consume(consumed);
        uint64_t file_mark = elog_ring_file_mark();
        EXPECT_FALSE(elog_ring_give_up_unfinished(0));
        EXPECT_EQ(elog_ring_file_mark(), file_mark);
        EXPECT_EQ(take_run(RING), std::string("record\n").substr(consumed));
    }
    EXPECT_FALSE(elog_ring_give_up_unfinished(0)) << "an empty ring has nothing to give up";
}

// Only the claim at the file's place is given up: claims behind it keep
// theirs, and records committed behind it are read. A given-up record's
// bytes count as passed; its write, however late, queues nothing.
TEST_F(RingRun, GiveUpTakesOnlyTheClaimAtTheFilesPlace) {
    held_claim a, b, d;
    ASSERT_TRUE(hold(a, line_of(40, 'A')));
    ASSERT_TRUE(hold(b, line_of(50, 'B')));
    ASSERT_EQ(put(line_of(60, 'C')), 60u);
    ASSERT_TRUE(hold(d, line_of(70, 'D')));
    ASSERT_EQ(put(line_of(80, 'E')), 80u);
    uint64_t file_mark = elog_ring_file_mark();
    uint64_t queued_mark = elog_ring_queued_mark();

    EXPECT_TRUE(elog_ring_give_up_unfinished(0)) << "a is given up at once";
    EXPECT_EQ(elog_ring_file_mark(), file_mark + 40);
    EXPECT_EQ(elog_async_buf_used(), 260u);
    EXPECT_EQ(peek(RING), "") << "b is still unfinished";
    ASSERT_TRUE(finish(b));
    EXPECT_EQ(take_run(RING), line_of(50, 'B') + line_of(60, 'C'));
    EXPECT_TRUE(elog_ring_give_up_unfinished(0));
    EXPECT_EQ(take_run(RING), line_of(80, 'E'));
    EXPECT_FALSE(finish(a));
    EXPECT_FALSE(finish(d));
    EXPECT_EQ(elog_ring_queued_mark(), queued_mark) << "a late write queues nothing";
    EXPECT_EQ(elog_ring_file_mark(), queued_mark);
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(peek(RING), "");
}

// Where the place of a claim held open was reached from.
enum class lap_case { first, text_lap, slot_lap, rewound, rewound_at_a_slot_lap };

void PrintTo(lap_case c, std::ostream *os) {
    static const char *const names[] = {"First", "TextLap", "SlotLap", "Rewound", "RewoundAtASlotLap"};
    *os << names[static_cast<int>(c)];
}

class RingLaps : public RingTest, public ::testing::WithParamInterface<lap_case> {};

// A claim held open where an earlier lap had committed records, in the text
// and in the slots, shows nothing of them: not while it is open, nor once
// it is given up.
TEST_P(RingLaps, HeldClaimShowsNothingOfAnEarlierLap) {
    const char stale = 'S';
    switch (GetParam()) {
    case lap_case::first: break;
    case lap_case::text_lap:
        ASSERT_TRUE(fill(RING, 4000, stale));
        break;
    case lap_case::slot_lap:
        ASSERT_TRUE(fill(RING, 4000, stale));
        ASSERT_EQ(take_run(RING).size(), RING);
        ASSERT_TRUE(fill(SLOTS - 100, 1, stale));
        break;
    case lap_case::rewound:
        ASSERT_TRUE(fill(40000, 4000, stale));
        ASSERT_EQ(take_run(RING).size(), 40000u);
        elog_ring_rewind();
        break;
    case lap_case::rewound_at_a_slot_lap:
        // The skip then sits in the slot the next lap starts with.
        ASSERT_TRUE(fill(SLOTS, 1, stale));
        ASSERT_EQ(take_run(RING).size(), SLOTS);
        elog_ring_rewind();
        break;
    }
    drain();
    uint64_t start = elog_ring_queued_mark();
    ASSERT_EQ(put(line_of(50, 'a')), 50u);
    held_claim held;
    ASSERT_TRUE(hold(held, line_of(60, 'h')));
    ASSERT_EQ(put(line_of(70, 'c')), 70u);
    EXPECT_EQ(take_run(RING), line_of(50, 'a'));
    EXPECT_EQ(peek(RING), "");
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "");
    EXPECT_TRUE(elog_ring_give_up_unfinished(0));
    EXPECT_FALSE(finish(held));
    EXPECT_EQ(take_run(RING), line_of(70, 'c'));
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_file_mark(), start + 180);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingLaps,
                         ::testing::Values(lap_case::first, lap_case::text_lap, lap_case::slot_lap, lap_case::rewound,
                                           lap_case::rewound_at_a_slot_lap),
                         [](const ::testing::TestParamInfo<lap_case> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

/* ---- the console's reader ------------------------------------------------- */

class RingConsole : public RingTest {
protected:
    void SetUp() override {
        RingTest::SetUp();
        elog_ring_console_attach(true);
    }
};

// The console copies out whole records that the file has read whole; until
// it has, their room counts as used, though the file sees it free.
TEST_F(RingConsole, SecondReaderGetsWholeRecordsTheFileHasRead) {
    ASSERT_EQ(put("one\n"), 4u);
    ASSERT_EQ(put("two\n"), 4u);
    ASSERT_EQ(put("three\n"), 6u);
    uint64_t missed = 99;
    EXPECT_EQ(console_take(64, &missed), "") << "the file has read nothing yet";
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(take(ELOG_ASYNC_TAKE_SIZE), "one\n");
    elog_ring_consume(2);  // into "two\n"
    EXPECT_EQ(console_take(64, &missed), "one\n");
    EXPECT_EQ(elog_async_buf_used(), 10u);
    EXPECT_EQ(take_run(RING), "o\nthree\n");
    EXPECT_EQ(elog_async_buf_used(), 10u) << "the console lags";
    EXPECT_EQ(elog_ring_file_space(), RING);
    EXPECT_FALSE(elog_async_is_empty());
    EXPECT_EQ(console_take(5, &missed), "two\n") << "a record that does not fit waits";
    EXPECT_EQ(console_take(64, &missed), "three\n");
    EXPECT_EQ(missed, 0u);
    expect_ring({14, 14, false, true, 0});
    EXPECT_EQ(elog_ring_console_mark(), elog_ring_file_mark());
}

TEST_F(RingConsole, GivenUpRecordsArePassedSilently) {
    ASSERT_EQ(put("a\n"), 2u);
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    ASSERT_EQ(put("c\n"), 2u);
    EXPECT_EQ(take_run(RING), "a\n");
    EXPECT_TRUE(elog_ring_give_up_unfinished(0));
    EXPECT_EQ(take_run(RING), "c\n");
    uint64_t missed = 99;
    EXPECT_EQ(console_take(64, &missed), "a\nc\n");
    EXPECT_EQ(missed, 0u);
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_FALSE(finish(held));
}

struct skip_case {
    const char *name;
    size_t record;        // the ring is filled with records of this size
    size_t feeds;         // each with this many line feeds
    size_t file_reads;    // bytes the file has read of them
    size_t put_size;      // the put that finds no room
    size_t result;
    size_t skipped;       // records given up for it
};

void PrintTo(const skip_case &c, std::ostream *os) { *os << c.name; }

class RingConsoleSkip : public RingConsole, public ::testing::WithParamInterface<skip_case> {};

// A put that finds no room while the console lags gives up the console's
// oldest records, whole, of those the file has read whole: 256 KiB of them
// when there are that many. Their lines are counted for the console's next
// take, which resumes at a record's start. The file loses nothing.
TEST_P(RingConsoleSkip, LaggingConsoleGivesUpItsOldestRecords) {
    const skip_case &c = GetParam();
    std::vector<std::string> records;
    for (size_t total = 0; total < RING; total += records.back().size()) {
        size_t size = RING - total < c.record ? RING - total : c.record;
        std::string record(size, static_cast<char>('a' + records.size() % 26));
        for (size_t f = 0; f < c.feeds && f < size; f++) record[size - 1 - f * (size / c.feeds)] = '\n';
        records.push_back(record);
        ASSERT_EQ(put(record), size);
    }
    ASSERT_GE(peek(RING).size(), c.file_reads);
    elog_ring_consume(c.file_reads);
    uint64_t console_mark = elog_ring_console_mark();

    std::string line = line_of(c.put_size, 'N');
    EXPECT_EQ(put(line), c.result);
    EXPECT_EQ(elog_ring_console_mark(), console_mark + c.skipped * c.record);

    // The records the file has read whole, and how far into the next it is.
    size_t read_whole = 0;
    size_t read_bytes = 0;
    while (read_whole < records.size() && read_bytes + records[read_whole].size() <= c.file_reads) {
        read_bytes += records[read_whole++].size();
    }
    std::string want;
    for (size_t n = c.skipped; n < read_whole; n++) want += records[n];
    uint64_t missed = 0;
    EXPECT_EQ(console_take(RING, &missed), want);
    EXPECT_EQ(missed, c.skipped * c.feeds);
    std::string rest;
    for (size_t n = read_whole; n < records.size(); n++) rest += records[n];
    if (c.result != 0) rest += line;
    EXPECT_EQ(take_run(RING), rest.substr(c.file_reads - read_bytes)) << "the file lost nothing";
}

const size_t KiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Cases, RingConsoleSkip,
    ::testing::Values(skip_case{"FileHasReadEverything", KiB, 1, RING, 2000, 2000, 256},
                      skip_case{"SkipEndsAtTheFirstRecordEndPastTheAmount", 1000, 1, RING, 2000, 2000, 263},
                      skip_case{"RecordsOfSeveralLines", KiB, 3, RING, 2000, 2000, 256},
                      skip_case{"RecordsWithoutALineFeed", KiB, 0, RING, 2000, 2000, 256},
                      skip_case{"FileHasReadAFew", KiB, 1, 10 * KiB, 2000, 2000, 10},
                      skip_case{"FileIsInsideARecord", KiB, 1, 10 * KiB + 500, 2000, 2000, 10},
                      skip_case{"FileHasReadNothing", KiB, 1, 0, 2000, 0, 0}),
    [](const ::testing::TestParamInfo<skip_case> &info) { return std::string(info.param.name); });

// A claim that may not skip the console (a notice on its own) finds no room.
TEST_F(RingConsole, ClaimThatMayNotSkipTheConsoleFindsNoRoom) {
    ASSERT_TRUE(fill(RING));
    ASSERT_EQ(take_run(RING).size(), RING);
    uint64_t console_mark = elog_ring_console_mark();
    elog_ring_claim claim;
    ASSERT_TRUE(elog_ring_look(&claim));
    EXPECT_EQ(elog_ring_try_claim(&claim, 100, 0, false), ELOG_RING_FULL);
    EXPECT_EQ(elog_ring_console_mark(), console_mark);
    EXPECT_EQ(elog_ring_file_space(), RING);
    EXPECT_EQ(elog_async_buf_space(), 0u);
}

// A claim tried at an end that the readers have since passed (its thread
// was held up between its look and its claim) looks again; it finds no
// room there, but that is no reason to give up any of the console's lines.
TEST_F(RingConsole, ClaimAtAPassedEndSkipsNoConsoleLine) {
    elog_ring_claim stale;
    ASSERT_TRUE(elog_ring_look(&stale));
    for (int i = 0; i < 4; i++) ASSERT_EQ(put(line_of(100, static_cast<char>('a' + i))), 100u);
    uint64_t missed = 99;
    ASSERT_EQ(take_run(RING).size(), 400u);
    ASSERT_EQ(console_take(200, &missed).size(), 200u) << "the console lags by two lines";
    uint64_t console_mark = elog_ring_console_mark();
    EXPECT_EQ(elog_ring_try_claim(&stale, 100, 0, true), ELOG_RING_RETRY);
    EXPECT_EQ(elog_ring_console_mark(), console_mark);
    EXPECT_EQ(console_take(RING, &missed), line_of(100, 'c') + line_of(100, 'd'));
    EXPECT_EQ(missed, 0u);
}

// Once detached, the file is the last reader: the console's records are
// passed and the room counts from the file.
TEST_F(RingConsole, DetachLeavesTheFileTheLastReader) {
    ASSERT_TRUE(fill(RING / 2));
    ASSERT_EQ(take_run(RING).size(), RING / 2);
    EXPECT_EQ(elog_async_buf_used(), RING / 2);
    elog_ring_console_attach(false);
    EXPECT_EQ(elog_async_buf_used(), 0u);
    EXPECT_TRUE(elog_async_is_empty());
    ASSERT_TRUE(fill(RING));
}

/* ---- rewind and memory ------------------------------------------------------- */

class RingMemory : public RingTest {};

// A burst commits memory as it reaches further into the ring; once the ring
// has drained, the rewind gives back what lies beyond the kept part, and a
// later burst commits it again.
TEST_F(RingMemory, BurstCommitsAndDrainedRingGivesBack) {
    int commits = fake_platform::mem_commits();
    ASSERT_TRUE(fill(RING));
    EXPECT_GT(fake_platform::mem_commits(), commits);
    EXPECT_EQ(elog_ring_committed(), RING);
    int releases = fake_platform::mem_releases();
    elog_ring_rewind();
    EXPECT_EQ(fake_platform::mem_releases(), releases) << "nothing goes back while records are queued";
    EXPECT_EQ(elog_ring_committed(), RING);
    EXPECT_FALSE(elog_ring_may_give_back());
    ASSERT_EQ(take_run(RING).size(), RING);
    EXPECT_TRUE(elog_ring_may_give_back());
    elog_ring_rewind();
    EXPECT_EQ(fake_platform::mem_releases(), releases + 1);
    EXPECT_EQ(elog_ring_committed(), KEPT);
    EXPECT_FALSE(elog_ring_may_give_back());

    commits = fake_platform::mem_commits();
    ASSERT_TRUE(fill(KEPT));
    EXPECT_EQ(fake_platform::mem_commits(), commits) << "the kept part is committed";
    ASSERT_EQ(put("x\n"), 2u);
    EXPECT_EQ(fake_platform::mem_commits(), commits + 1);
    EXPECT_GT(elog_ring_committed(), KEPT);
}

// The rewind claims a skip over the rest of the lap, which counts as bytes
// in the marks, and the next record starts the next lap.
TEST_F(RingMemory, RewindBringsTheEndToTheNextLapsStart) {
    ring_at(300);
    uint64_t mark = elog_ring_queued_mark();
    elog_ring_rewind();
    expect_ring({0, 0, false, true, 0});
    EXPECT_EQ(elog_ring_queued_mark(), mark + RING - 300);
    EXPECT_EQ(elog_ring_file_mark(), mark + RING - 300);
    elog_ring_rewind();
    EXPECT_EQ(elog_ring_queued_mark(), mark + RING - 300) << "at a lap's start the rewind changes nothing";
    ASSERT_EQ(put("x\n"), 2u);
    expect_ring({2, 0, false, false, 2});
    EXPECT_EQ(take_run(RING), "x\n");
}

// Until both readers have emptied the ring the rewind changes nothing.
TEST_F(RingMemory, RewindWaitsForBothReaders) {
    held_claim held;
    const struct {
        const char *name;
        void (*queue)(held_claim &);
    } cases[] = {
        {"a record queued", [](held_claim &) { ASSERT_EQ(put("queued\n"), 7u); }},
        {"a record half read",
         [](held_claim &) {
             ASSERT_EQ(put("queued\n"), 7u);
             elog_ring_consume(3);
         }},
        {"a claim not yet written", [](held_claim &h) { ASSERT_TRUE(hold(h, "held\n")); }},
        {"the console behind",
         [](held_claim &) {
             elog_ring_console_attach(true);
             ASSERT_EQ(put("queued\n"), 7u);
             ASSERT_EQ(take_run(RING), "queued\n");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ring_at(300);
        c.queue(held);
        elog_async_ring_state before = elog_async_get_ring_state();
        uint64_t mark = elog_ring_queued_mark();
        elog_ring_rewind();
        elog_async_ring_state after = elog_async_get_ring_state();
        EXPECT_EQ(after.put_pos, before.put_pos);
        EXPECT_EQ(after.take_pos, before.take_pos);
        EXPECT_EQ(elog_ring_queued_mark(), mark);
        elog_ring_console_attach(false);
        drain();
        elog_ring_rewind();
        ASSERT_EQ(elog_async_get_ring_state().put_pos, 0u);
    }
}

// A look made before the rewind is overtaken by its skip: the producer
// looks again and claims at the next lap's start.
TEST_F(RingMemory, LookBeforeTheRewindIsRetried) {
    ring_at(300);
    elog_ring_claim claim;
    ASSERT_TRUE(elog_ring_look(&claim));
    elog_ring_rewind();
    EXPECT_EQ(elog_ring_try_claim(&claim, 5, 0, true), ELOG_RING_RETRY);
    ASSERT_TRUE(elog_ring_look(&claim));
    ASSERT_EQ(elog_ring_try_claim(&claim, 5, 0, true), ELOG_RING_CLAIMED);
    ASSERT_TRUE(elog_ring_write(&claim, "late\n", 5, nullptr, 0));
    expect_ring({5, 0, false, false, 5});
    EXPECT_EQ(take_run(RING), "late\n");
}

// After a rewind the next lap has every slot free, also when the rewind
// came with the slots at a lap's start and the text not.
TEST_F(RingMemory, RewindGivesTheNextLapEverySlot) {
    for (size_t before : {size_t{100}, SLOTS}) {
        SCOPED_TRACE("records before the rewind: " + std::to_string(before));
        ASSERT_TRUE(fill(before, 1));
        ASSERT_EQ(take_run(RING).size(), before);
        elog_ring_rewind();
        ASSERT_EQ(elog_async_get_ring_state().put_pos, 0u);
        for (size_t n = 0; n < SLOTS; n++) ASSERT_EQ(put(std::string(1, static_cast<char>('a' + n % 26))), 1u);
        EXPECT_EQ(put("x"), 0u);
        std::string all = take_run(RING);
        ASSERT_EQ(all.size(), SLOTS);
        for (size_t n = 0; n < SLOTS; n++) ASSERT_EQ(all[n], static_cast<char>('a' + n % 26)) << "record " << n;
        elog_ring_rewind();
    }
}

/* ---- dispatch and worker ------------------------------------------------ */

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { fake_platform::clear_console(); }

    // The caller holds the output lock, as producers of lines without a
    // time do. True when the writer is to be woken.
    static bool output(const std::string &line) {
        return elog_async_output(ELOG_LVL_INFO, line.data(), line.size());
    }

    static void queue(std::initializer_list<std::string> lines) {
        elog_output_lock();
        bool wake = false;
        for (const std::string &line : lines) wake = output(line) || wake;
        elog_output_unlock();
        if (wake) elog_async_output_notice();
    }

    // Queues `total` bytes in lines of at most 4000 bytes; their text.
    static std::string queue_filler(size_t total) {
        std::string text;
        elog_output_lock();
        while (text.size() < total) {
            size_t size = total - text.size() < 4000 ? total - text.size() : 4000;
            std::string line = line_of(size, static_cast<char>('a' + text.size() / 4000 % 26));
            output(line);
            text += line;
        }
        elog_output_unlock();
        return text;
    }

    // The worker has written everything queued.
    static bool written() { return elog_async_written_to(elog_async_queued_mark()); }

    // Whether the worker writes everything queued within a few seconds: a
    // wake-up that never comes fails the test instead of hanging it.
    static bool drained_soon() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!written()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Whether the console shows `want` within a few seconds; false (with
    // what it shows) when it never does or shows more.
    static ::testing::AssertionResult console_soon(const std::string &want) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fake_platform::console().size() < want.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string shown = fake_platform::console();
        if (shown == want) return ::testing::AssertionSuccess();
        size_t same = 0;
        while (same < shown.size() && same < want.size() && shown[same] == want[same]) same++;
        return ::testing::AssertionFailure() << "console differs from byte " << same << ": ends with \""
                                             << shown.substr(shown.size() > 200 ? shown.size() - 200 : 0)
                                             << "\" (" << shown.size() << " bytes, " << want.size() << " wanted)";
    }

    // Whether the console starts with `prefix` within a few seconds.
    static bool console_shows_soon(const std::string &prefix) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fake_platform::console().compare(0, prefix.size(), prefix) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Gives the writer, which looks every few milliseconds, time to try to
    // pass a claim held open. No result depends on how long it waits.
    static void let_the_writer_look() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    static void start_worker() {
        ASSERT_EQ(elog_async_init(), 0);
        elog_set_output_lock_enabled(true);
        elog_async_enabled(true);
    }
};

TEST_F(Dispatch, WritesStraightThroughWhileSwitchedOff) {
    output("sync\n");
    EXPECT_EQ(fake_platform::console(), "sync\n");
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

TEST_F(Dispatch, StaysSynchronousWithoutAWorker) {
    elog_async_enabled(true);
    output("no worker\n");
    EXPECT_EQ(fake_platform::console(), "no worker\n");
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

// A claim held open keeps the writer from passing its place: what is queued
// behind it waits, and comes after it, in order, once it is written.
TEST_F(Dispatch, HeldClaimKeepsTheWriterFromPassingItsPlace) {
    start_worker();
    queue({"before\n"});
    ASSERT_TRUE(console_soon("before\n"));
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    queue({"after\n"});
    let_the_writer_look();
    EXPECT_EQ(fake_platform::console(), "before\n");
    ASSERT_TRUE(finish(held)) << "given up: the test stood still for seconds";
    EXPECT_TRUE(console_soon("before\nheld\nafter\n"));
}

// Lines queued together reach the console together: the writer takes them
// in one run, the console stage prints them in one write.
TEST_F(Dispatch, LinesQueuedTogetherGoOutInOneWrite) {
    start_worker();
    std::string long_line = line_of(1024, 'L');
    held_claim first;
    ASSERT_TRUE(hold(first, "first\n"));
    queue({long_line});
    ASSERT_TRUE(finish(first)) << "given up: the test stood still for seconds";
    EXPECT_TRUE(console_soon("first\n" + long_line));
    EXPECT_EQ(fake_platform::console_writes(), 1);
}

// A line that does not fit the free space is dropped whole, never cut; once
// lines are lost, lines are queued again only when there is room for many.
TEST_F(Dispatch, LineThatDoesNotFitIsDroppedWhole) {
    start_worker();
    // The held claim keeps the writer from taking until the lines are queued.
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    std::string filler = queue_filler(RING - 50 - 5);
    // The last one fits, but not with room for many behind the notice that is due.
    queue({line_of(51, 'x'), line_of(50, 'y')});
    EXPECT_EQ(elog_async_dropped_untold(), 2u);
    ASSERT_TRUE(finish(held)) << "given up: the test stood still for seconds";
    // Once the writer has emptied the ring it tells the two lost lines.
    EXPECT_TRUE(console_soon("held\n" + filler + "2 lines dropped (output queue full)\n"));
}

// A notice of lost lines is formatted as any warning record (here with the
// start-up format set of its level) and comes before the next line queued,
// whether the writer found the ring empty first or the line came first.
TEST_F(Dispatch, DroppedLinesAreToldBeforeTheNextLineQueued) {
    start_worker();
    elog_set_fmt(ELOG_LVL_WARN, ELOG_FMT_LVL | ELOG_FMT_TAG | ELOG_FMT_TIME | ELOG_FMT_TID);
    held_claim held;
    ASSERT_TRUE(hold(held, "held\n"));
    std::string filler = "held\n" + queue_filler(RING - 10 - 5);
    queue({line_of(11, 'x'), line_of(11, 'x'), line_of(11, 'x')});
    ASSERT_TRUE(finish(held)) << "given up: the test stood still for seconds";
    // The filler is written, and printed: there is room again.
    ASSERT_TRUE(console_shows_soon(filler));
    queue({"after\n"});
    EXPECT_TRUE(console_soon(filler +
                             "W[03-07 14:05:09.042 tid:0078] elog  3 lines dropped (output queue full)\n"
                             "after\n"));
    EXPECT_EQ(elog_async_dropped_untold(), 0u);
}

// A record whose thread stopped inside it is given up by the writer after
// its time; the records behind it are written and the loss is told. The
// thread's write, should it come back, queues nothing.
TEST_F(Dispatch, ClaimLeftOpenIsGivenUpAndTold) {
    start_worker();
    held_claim dead;
    ASSERT_TRUE(hold(dead, "dead\n"));
    queue({"after\n"});
    EXPECT_TRUE(console_soon("after\n1 lines dropped (left unfinished by a thread that stopped inside the library's "
                             "output)\n"));
    EXPECT_FALSE(finish(dead));
    EXPECT_TRUE(drained_soon());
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
// has written and forced those, not while a claim before it is open, and
// a claim still open after it does not hold it back.
TEST_F(Dispatch, MarkIsReachedOnceWhatCameBeforeIsWritten) {
    start_worker();
    uint64_t start = elog_async_queued_mark();
    held_claim early;
    ASSERT_TRUE(hold(early, "early\n"));
    uint64_t early_mark = elog_async_queued_mark();
    EXPECT_EQ(early_mark, start + 6);
    queue({"late\n"});
    uint64_t late_mark = elog_async_queued_mark();
    held_claim later;
    ASSERT_TRUE(hold(later, "later\n"));
    let_the_writer_look();
    EXPECT_FALSE(elog_async_written_to(early_mark));
    ASSERT_TRUE(finish(early)) << "given up: the test stood still for seconds";
    elog_async_output_notice();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!elog_async_written_to(late_mark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(elog_async_written_to(late_mark));
    EXPECT_TRUE(console_shows_soon("early\nlate\n"));
    ASSERT_TRUE(finish(later)) << "given up: the test stood still for seconds";
    EXPECT_TRUE(drained_soon());
    EXPECT_TRUE(console_soon("early\nlate\nlater\n"));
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
