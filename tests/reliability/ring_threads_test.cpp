// The ring alone under threads: producers queue records through the claim
// protocol, some leaving a claim open for good (a thread that died inside
// its record) or writing one only after the reader gave it up; one reader
// peeks, consumes, gives unfinished claims up and rewinds the drained ring.
// Every record whose write succeeded is read exactly once, whole, each
// producer's in order, and nothing else is read.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "elog/elog_async.h"
#include "elog/elog_ring.h"
#include "ring_records.h"

namespace {

using namespace ring_records;

constexpr int kRecordsPerProducer = kUnderThreadSanitizer ? 4000 : 20000;

constexpr int kProducers = 8;
// Producers 5 and 6 leave a claim open for good now and then; producer 7
// writes one only after the reader has given it up.
constexpr int kFirstDying = 5;
constexpr int kLate = 7;
constexpr int kDeathsPerDying = 2;
constexpr int kLateWrites = 2;
// The reader gives a claim up once it has been unfinished this long: long
// enough that a producer between its claim and its write is rarely taken
// for a dead one, short enough that the dead ones cost little.
constexpr uint64_t kGiveUpMs = 200;
constexpr auto kDeadline = std::chrono::seconds(90);

void produce(int id, producer_result *out, std::chrono::steady_clock::time_point deadline) {
    random_pick pick(static_cast<uint32_t>(1000 + id));
    bool dying = id >= kFirstDying && id < kLate;
    int specials = dying ? kDeathsPerDying : id == kLate ? kLateWrites : 0;
    int specials_done = 0;
    uint32_t spacing = static_cast<uint32_t>(kRecordsPerProducer / (specials + 1));
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(kRecordsPerProducer); seq++) {
        size_t size = record_size(pick, 8192, 64 * 1024);
        std::string bytes = record_of(id, seq, size);
        elog_ring_claim c;
        if (!claim_room(&c, size, false, deadline)) {
            out->failure = "no room for record " + std::to_string(seq) + " before the deadline";
            return;
        }
        // The special claims are spread over the producer's records.
        bool special = specials_done < specials && seq == spacing * static_cast<uint32_t>(specials_done + 1);
        if (special) specials_done++;
        if (special && dying) {
            out->dead++;
            continue;  // the thread "died" inside its record: no write comes
        }
        if (special) {
            // Stopped inside its record until the reader has passed it.
            while (elog_ring_file_mark() < c.text + c.size) {
                if (std::chrono::steady_clock::now() > deadline) {
                    out->failure = "the reader never gave up a claim left open";
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        size_t half = pick(size + 1);
        if (elog_ring_write(&c, bytes.data(), half, bytes.data() + half, size - half)) {
            if (special) {
                out->failure = "a write after the give-up was queued";
                return;
            }
            out->committed.push_back(seq);
        } else {
            out->refused++;
        }
    }
}

// The reader's side: the bytes it consumed, parsed into records.
struct reader_result {
    record_stream stream{kProducers};
    int given_up = 0;
    int rewind_calls = 0;
    int partial_consumes = 0;
    std::string failure;
};

void read_all(const std::atomic<int> &producers_done, reader_result *out,
              std::chrono::steady_clock::time_point deadline) {
    random_pick pick(7);
    record_stream &parser = out->stream;
    for (;;) {
        bool ok = true;
        if (take_some(pick, &parser, &out->partial_consumes, &ok) != 0) {
            if (ok) continue;
            out->failure = parser.failure;
            return;
        }
        if (elog_ring_give_up_unfinished(kGiveUpMs)) {
            out->given_up++;
            continue;
        }
        // Read before the ring is looked at: once all have finished, an
        // empty ring has every record passed.
        bool finished = producers_done.load() == kProducers;
        if (elog_async_is_empty()) {
            if (finished) break;
            elog_ring_rewind();
            out->rewind_calls++;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            out->failure = "the ring was still not drained at the deadline";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (parser.pending() != 0) out->failure = std::to_string(parser.pending()) + " bytes left of a record";
}

}  // namespace

TEST(RingThreads, EveryCommittedRecordIsReadOnceWholeAndInOrder) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    elog_ring_rewind();
    std::vector<producer_result> results(kProducers);
    reader_result reader;
    std::atomic<int> producers_done{0};
    std::thread reading(read_all, std::cref(producers_done), &reader, deadline);
    run_producers(&results, &producers_done,
                  [deadline](int id, producer_result *result) { produce(id, result, deadline); });
    reading.join();

    producer_totals totals = check_producers(results, reader.stream);
    ASSERT_EQ(reader.failure, "");
    printf("ring threads: %llu bytes read; %d claims left open, %d writes refused, %d given up, %d rewinds tried, "
           "%d partial consumes\n",
           static_cast<unsigned long long>(reader.stream.bytes), totals.dead, totals.refused, reader.given_up,
           reader.rewind_calls, reader.partial_consumes);
    EXPECT_EQ(totals.dead, 2 * kDeathsPerDying);
    EXPECT_GE(totals.refused, kLateWrites) << "the late writes are refused";
    EXPECT_EQ(reader.given_up, totals.dead + totals.refused)
        << "every claim given up was either dead or refused its write";
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

// Puts that race the rewind when the slots are at a lap's start and the
// text is not: the skip then sits in the slot the next lap's first record
// takes. A producer that claims that slot while the rewinder is still moving
// the readers keeps its record; a second put still finds the room the skip
// left; a producer whose look at the head went stale meanwhile never takes
// the later place in that slot for its own. Each round brings the ring there
// (every slot used by a record of one byte, all read), then one thread
// rewinds while one or two others put; every put is kept and read, whatever
// the order, and the ring goes on.
class RewindRace : public ::testing::TestWithParam<int> {};

TEST_P(RewindRace, PutsAtASlotLapStartAreAllKept) {
    const int kRounds = kUnderThreadSanitizer ? 300 : 4000;
    const bool second = GetParam() == 2;
    const size_t slots = elog_ring_slot_count();
    elog_ring_rewind();
    std::atomic<int> round{-1};
    std::atomic<int> rewound{-1};
    std::atomic<int> second_put{-1};
    std::atomic<int> lost{0};
    // Spins briefly, then yields, so that a busy machine still moves on.
    auto wait_for = [](const std::atomic<int> &at, int value) {
        for (int spins = 0; at.load() != value; spins++) {
            if (spins > 100000) std::this_thread::yield();
        }
    };
    // Delays that differ from round to round sweep the puts across the rewind.
    auto spin = [](int count) {
        for (volatile int n = 0; n < count; n = n + 1) {
        }
    };
    auto put = [&](const char *text) {
        if (elog_async_put_log(text, 1) != 1) lost++;
    };
    std::thread rewinder([&] {
        for (int r = 0; r < kRounds; r++) {
            wait_for(round, r);
            elog_ring_rewind();
            rewound.store(r);
        }
    });
    std::thread putter([&] {
        for (int r = 0; second && r < kRounds; r++) {
            wait_for(round, r);
            spin(r * 13 % 700);
            put("q");
            second_put.store(r);
        }
    });
    for (int r = 0; r < kRounds; r++) {
        for (size_t n = 0; n < slots; n++) ASSERT_EQ(elog_async_put_log("s", 1), 1u) << "round " << r;
        elog_ring_run run;
        ASSERT_EQ(elog_ring_peek(slots, &run), slots) << "round " << r;
        elog_ring_consume(slots);
        round.store(r);
        spin(r * 7 % 512);
        put("p");
        wait_for(rewound, r);
        if (second) wait_for(second_put, r);
        std::string got;
        for (size_t size; (size = elog_ring_peek(16, &run)) != 0; elog_ring_consume(size)) {
            got.append(run.part[0], run.len[0]);
            got.append(run.part[1], run.len[1]);
        }
        bool kept = second ? got == "pq" || got == "qp" : got == "p";
        if (!kept || lost.load() != 0 || !elog_async_is_empty()) {
            rewinder.detach();
            putter.detach();
            FAIL() << "round " << r << ": the ring reads \"" << got << "\", " << lost.load() << " puts refused, "
                   << (elog_async_is_empty() ? "empty" : "not empty") << " after reading";
        }
        elog_ring_rewind();
    }
    rewinder.join();
    putter.join();
}

INSTANTIATE_TEST_SUITE_P(RingThreads, RewindRace, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 1 ? std::string("OnePut") : std::string("TwoPuts");
                         });
