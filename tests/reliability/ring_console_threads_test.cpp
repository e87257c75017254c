// The ring under threads with the console attached. Producers queue records
// in bursts through the claim protocol, some giving up console lines when
// the ring is full and some waiting, one leaving a claim open for good; the
// file reader peeks, consumes (sometimes part of a record), gives unfinished
// claims up and rewinds the drained ring; the console stage takes, stalling
// now and then until producers skip lines for it. The file reads every record
// whose write succeeded exactly once, whole, each producer's in order, and
// nothing else; the console takes whole records only, in the file's order;
// the lines it takes and the lines it is told it missed add up to the lines
// the file read. Over the small static ring, which fills at once, and over a
// reserved one, whose memory the rewind gives back.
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
#include "fake_platform.h"
#include "ring_records.h"

namespace {

using namespace ring_records;

constexpr int kRecordsPerProducer = kUnderThreadSanitizer ? 8000 : 20000;

constexpr int kProducers = 6;
// Even producers may skip console lines when the ring is full; odd ones wait
// for room. Any producer puts some records in one go, which may skip.
// Producer 5 leaves claims open for good now and then.
constexpr int kDying = 5;
constexpr int kDeaths = 2;
constexpr uint64_t kGiveUpMs = 100;
// The largest record: a sixth of the static ring.
constexpr size_t kMaxRecord = 10 * 1024;
constexpr size_t kStaticRing = 64 * 1024;
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr auto kBurstPeriod = std::chrono::milliseconds(1);

using clock_type = std::chrono::steady_clock;

void produce(int id, producer_result *out, clock_type::time_point deadline) {
    random_pick pick(static_cast<uint32_t>(2000 + id));
    const bool may_skip = id % 2 == 0;
    const int deaths = id == kDying ? kDeaths : 0;
    const uint32_t spacing = static_cast<uint32_t>(kRecordsPerProducer / (deaths + 1));
    int deaths_done = 0;
    size_t burst = 0;
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(kRecordsPerProducer); seq++) {
        // Bursts that all producers start near the same tick of a shared
        // clock, so that the ring drains between them and rewinds race the
        // first puts of the next.
        if (burst-- == 0) {
            auto tick = clock_type::now().time_since_epoch() / kBurstPeriod + 1;
            std::this_thread::sleep_until(clock_type::time_point(tick * kBurstPeriod) +
                                          std::chrono::microseconds(pick(100)));
            burst = pick(4) == 0 ? 100 + pick(600) : 5 + pick(60);
        }
        size_t size = record_size(pick, 2048, kMaxRecord - kHeader);
        std::string bytes = record_of(id, seq, size);
        bool dies = deaths_done < deaths && seq == spacing * static_cast<uint32_t>(deaths_done + 1);
        if (!dies && pick(8) == 0) {
            // In one go; nothing is queued when it fails, so it is put again.
            while (elog_async_put_log(bytes.data(), size) != size) {
                if (clock_type::now() > deadline) {
                    out->failure = "no room for record " + std::to_string(seq) + " before the deadline";
                    return;
                }
                std::this_thread::yield();
            }
            out->committed.push_back(seq);
            continue;
        }
        elog_ring_claim c;
        if (!claim_room(&c, size, may_skip, deadline)) {
            out->failure = "no room for record " + std::to_string(seq) + " before the deadline";
            return;
        }
        if (dies) {
            deaths_done++;
            out->dead++;
            continue;  // the thread "died" inside its record: no write comes
        }
        size_t half = pick(size + 1);
        if (elog_ring_write(&c, bytes.data(), half, bytes.data() + half, size - half)) {
            out->committed.push_back(seq);
        } else {
            out->refused++;
        }
    }
}

struct file_result {
    record_stream stream{kProducers};
    int given_up = 0;
    int rewinds = 0;  // rewinds that brought the head back to the ring's start
    int partial_consumes = 0;
    std::string failure;
};

void read_file(const std::atomic<int> &producers_done, file_result *out, clock_type::time_point deadline) {
    random_pick pick(7);
    for (;;) {
        bool ok = true;
        if (take_some(pick, &out->stream, &out->partial_consumes, &ok) != 0) {
            if (ok) continue;
            out->failure = "file: " + out->stream.failure;
            return;
        }
        if (elog_ring_give_up_unfinished(kGiveUpMs)) {
            out->given_up++;
            continue;
        }
        // Read before the ring is looked at: once all have finished, a
        // drained ring has every record passed.
        bool finished = producers_done.load() == kProducers;
        if (elog_ring_file_drained()) {
            if (finished) break;
            // Tried whether or not the console has caught up: the rewind
            // itself tells.
            bool empty = elog_async_is_empty();
            size_t put_from = elog_async_get_ring_state().put_pos;
            elog_ring_rewind();
            if (empty && put_from != 0 && elog_async_get_ring_state().put_pos == 0) out->rewinds++;
        }
        if (clock_type::now() > deadline) {
            out->failure = "the file never drained the ring before the deadline";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (out->stream.pending() != 0) out->failure = std::to_string(out->stream.pending()) + " bytes left of a record";
}

struct console_result {
    record_stream stream{kProducers};
    uint64_t missed = 0;
    int stalls = 0;
    std::string failure;
};

void take_console(const std::atomic<bool> &file_done, console_result *out, clock_type::time_point deadline) {
    random_pick pick(11);
    std::vector<char> buf(4 * kMaxRecord + 1);
    const size_t lap = elog_ring_capacity();
    uint64_t stall_at = elog_ring_console_mark() + lap * (1 + pick(4));
    for (;;) {
        // Once the file is done and the ring empty, no line is queued or
        // skipped any more: this last take brings the count of missed ones.
        bool last = file_done.load() && elog_async_is_empty();
        size_t size = kMaxRecord + pick(3 * kMaxRecord);
        buf[size] = '\x7f';
        uint64_t missed = ~uint64_t{0};
        size_t got = elog_ring_console_take(buf.data(), size, &missed);
        if (got > size || buf[size] != '\x7f') {
            out->failure = "a take of " + std::to_string(size) + " bytes wrote past them";
            return;
        }
        out->missed += missed;
        if (!out->stream.feed(buf.data(), got)) {
            out->failure = "console: " + out->stream.failure;
            return;
        }
        if (out->stream.pending() != 0) {
            out->failure = "a take ended " + std::to_string(out->stream.pending()) + " bytes into a record";
            return;
        }
        if (last) return;
        if (clock_type::now() > deadline) {
            out->failure = "the console never caught up before the deadline";
            return;
        }
        if (elog_ring_console_mark() >= stall_at) {
            // Stalled until a producer has skipped lines for it (its mark
            // moves), and a little longer, so that skips come one on another.
            out->stalls++;
            uint64_t mark = elog_ring_console_mark();
            auto until = clock_type::now() + std::chrono::milliseconds(200);
            while (elog_ring_console_mark() == mark && !file_done.load() && clock_type::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pick(2000)));
            stall_at = elog_ring_console_mark() + lap * (1 + pick(4));
        } else if (got == 0) {
            std::this_thread::yield();
        }
    }
}

// Whether `part` is `whole` with some elements left out.
bool is_subsequence(const std::vector<uint32_t> &part, const std::vector<uint32_t> &whole) {
    size_t at = 0;
    for (uint32_t key : whole) {
        if (at < part.size() && part[at] == key) at++;
    }
    return at == part.size();
}

enum class ring_kind { kStatic, kReserved };

std::string name_of(ring_kind kind) { return kind == ring_kind::kStatic ? "StaticRing" : "ReservedRing"; }
void PrintTo(ring_kind kind, std::ostream *out) { *out << name_of(kind); }

class RingConsoleThreads : public ::testing::TestWithParam<ring_kind> {};

TEST_P(RingConsoleThreads, FileReadsEveryRecordAndConsoleTakesOrMissesEachLine) {
    size_t want = kStaticRing;
    if (GetParam() == ring_kind::kStatic) {
        fake_platform::set_reserve_limit(0);
    } else {
        want = fake_platform::kFakeReserve;
    }
    // The ring is made once per process, on first use.
    if (elog_ring_capacity() != want) {
        GTEST_SKIP() << "the ring was made at " << elog_ring_capacity() << " bytes earlier in this process";
    }
    ASSERT_TRUE(elog_async_is_empty());
    elog_ring_console_attach(true);

    auto deadline = clock_type::now() + kDeadline;
    std::vector<producer_result> results(kProducers);
    file_result file;
    console_result console;
    std::atomic<int> producers_done{0};
    std::atomic<bool> file_done{false};
    std::thread console_thread(take_console, std::cref(file_done), &console, deadline);
    std::thread file_thread([&] {
        read_file(producers_done, &file, deadline);
        file_done.store(true);
    });
    run_producers(&results, &producers_done,
                  [deadline](int id, producer_result *result) { produce(id, result, deadline); });
    file_thread.join();
    console_thread.join();

    producer_totals totals = check_producers(results, file.stream);
    ASSERT_EQ(file.failure, "");
    ASSERT_EQ(console.failure, "");
    const uint64_t read = file.stream.order.size();
    const uint64_t shown = console.stream.order.size();
    printf("ring of %zu bytes: %llu records (%llu bytes) read, %llu shown, %llu missed on the console; %d stalls, "
           "%d rewinds (%d memory releases), %d given up, %d writes refused, %d partial consumes\n",
           want, static_cast<unsigned long long>(read), static_cast<unsigned long long>(file.stream.bytes),
           static_cast<unsigned long long>(shown), static_cast<unsigned long long>(console.missed), console.stalls,
           file.rewinds, fake_platform::mem_releases(), file.given_up, totals.refused, file.partial_consumes);
    EXPECT_TRUE(is_subsequence(console.stream.order, file.stream.order))
        << "the console took a record the file did not read, or out of the file's order";
    EXPECT_EQ(console.missed + shown, read) << "lines shown and lines told missed differ from the lines read";
    EXPECT_GT(console.missed, 0u) << "no stall of the console made a producer skip its lines";
    EXPECT_EQ(totals.dead, kDeaths);
    EXPECT_GE(file.given_up, totals.dead) << "every claim left open is given up";
    EXPECT_TRUE(elog_async_is_empty());
    EXPECT_EQ(elog_ring_console_mark(), elog_ring_file_mark());
    EXPECT_EQ(elog_ring_queued_mark(), elog_ring_file_mark());
}

INSTANTIATE_TEST_SUITE_P(RingThreads, RingConsoleThreads,
                         ::testing::Values(ring_kind::kStatic, ring_kind::kReserved),
                         [](const ::testing::TestParamInfo<ring_kind> &info) { return name_of(info.param); });

}  // namespace
