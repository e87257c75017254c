// Records for the ring's threaded tests, each one line that tells its
// producer, number and length, and a reader's check of a stream of them.
#ifndef RING_RECORDS_H
#define RING_RECORDS_H

#include <stdint.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "elog/elog_async.h"
#include "elog/elog_ring.h"

namespace ring_records {

// Whether ThreadSanitizer watches this build (GCC says so with a macro,
// Clang with a feature); such a build runs fewer records.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Numbers picked at random below a bound, from a generator of a given seed.
class random_pick {
public:
    explicit random_pick(uint32_t seed) : rng_(seed) {}
    size_t operator()(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// A record: "P" and the producer's digit, its number and its length in hex
// and a colon, then bytes made from those, then a line feed.
constexpr size_t kHeader = 13;

inline char payload_byte(int producer, uint32_t seq, size_t i) {
    return static_cast<char>('a' + (static_cast<size_t>(producer) * 7 + seq * 13 + i) % 26);
}

inline std::string record_of(int producer, uint32_t seq, size_t size) {
    char header[kHeader + 1];
    snprintf(header, sizeof header, "P%d%05x%05zx:", producer, seq & 0xFFFFF, size);
    std::string bytes(header, kHeader);
    for (size_t i = kHeader; i + 1 < size; i++) bytes += payload_byte(producer, seq, i);
    bytes += '\n';
    return bytes;
}

inline size_t hex_of(const char *text, size_t digits, bool *ok) {
    size_t value = 0;
    for (size_t i = 0; i < digits; i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) *ok = false;
        value = value * 16 + static_cast<size_t>(digit < 0 ? 0 : digit);
    }
    return value;
}

// A record's size picked at random: mostly lines of a few bytes to a few
// hundred, one in twenty-five of up to `long_max`, one in a hundred of up to
// `longest`.
inline size_t record_size(random_pick &pick, size_t long_max, size_t longest) {
    size_t roll = pick(100);
    return kHeader + 1 + (roll < 30 ? pick(8) : roll < 95 ? pick(600) : roll < 99 ? pick(long_max) : pick(longest));
}

// A record's place in the order of all records read: its producer and number.
inline uint32_t key_of(int producer, uint32_t seq) { return static_cast<uint32_t>(producer) << 20 | seq; }

// Whole records from bytes read a piece at a time, of `producers` producers:
// each producer's must come in order, none twice.
class record_stream {
public:
    explicit record_stream(int producers) : read(static_cast<size_t>(producers)), producers_(producers) {}

    // False at the first fault, which `failure` then tells.
    bool feed(const char *data, size_t size) {
        pending_.append(data, size);
        size_t at = 0;
        while (pending_.size() - at >= kHeader) {
            const char *record = pending_.data() + at;
            bool ok = record[0] == 'P' && record[1] >= '0' && record[1] < '0' + producers_;
            int id = record[1] - '0';
            uint32_t seq = static_cast<uint32_t>(hex_of(record + 2, 5, &ok));
            size_t len = hex_of(record + 7, 5, &ok);
            ok = ok && record[12] == ':';
            if (!ok || len <= kHeader || len > ELOG_RING_RECORD_MAX) {
                return fail("no record header at byte " + std::to_string(bytes + at));
            }
            if (pending_.size() - at < len) break;
            for (size_t i = kHeader; i + 1 < len; i++) {
                if (record[i] != payload_byte(id, seq, i)) {
                    return fail("record " + std::to_string(seq) + " of producer " + std::to_string(id) +
                                " differs at byte " + std::to_string(i));
                }
            }
            if (record[len - 1] != '\n') return fail("record without its line feed");
            std::vector<uint32_t> &seen = read[static_cast<size_t>(id)];
            if (!seen.empty() && seq <= seen.back()) {
                return fail("record " + std::to_string(seq) + " of producer " + std::to_string(id) + " after " +
                            std::to_string(seen.back()));
            }
            seen.push_back(seq);
            order.push_back(key_of(id, seq));
            at += len;
        }
        bytes += at;
        pending_.erase(0, at);
        return true;
    }

    // Bytes read of a record not yet whole.
    size_t pending() const { return pending_.size(); }

    std::vector<std::vector<uint32_t>> read;  // each producer's records, in order
    std::vector<uint32_t> order;              // every record (key_of), in order
    uint64_t bytes = 0;                       // the bytes of the whole records
    std::string failure;

private:
    bool fail(const std::string &text) {
        if (failure.empty()) failure = text;
        return false;
    }

    int producers_;
    std::string pending_;
};

// Claims room for `size` bytes, waiting while the ring is full; false when
// the ring cannot be used or the deadline has passed.
inline bool claim_room(elog_ring_claim *claim, size_t size, bool may_skip_console,
                       std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (!elog_ring_look(claim)) return false;
        elog_ring_result result = elog_ring_try_claim(claim, size, 0, may_skip_console);
        if (result == ELOG_RING_CLAIMED) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (result == ELOG_RING_FULL) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// A file reader's take: a run of a bound picked at random, consumed whole
// or, one time in five, in part, and what is consumed fed to `stream`. The
// bytes consumed, 0 when nothing is committed at the file's place; false in
// *ok when the stream found a fault.
inline size_t take_some(random_pick &pick, record_stream *stream, int *partial_consumes, bool *ok) {
    size_t roll = pick(10);
    size_t bound = roll < 6 ? ELOG_ASYNC_RUN_SIZE : roll < 9 ? 1 + pick(5000) : 1 + pick(64);
    elog_ring_run run;
    size_t size = elog_ring_peek(bound, &run);
    if (size == 0) return 0;
    size_t consume = pick(5) == 0 ? 1 + pick(size) : size;
    if (consume != size) (*partial_consumes)++;
    size_t first = consume < run.len[0] ? consume : run.len[0];
    *ok = stream->feed(run.part[0], first) && stream->feed(run.part[1], consume - first);
    if (*ok) elog_ring_consume(consume);
    return consume;
}

// What a producer did.
struct producer_result {
    std::vector<uint32_t> committed;  // records whose write succeeded, in order
    int refused = 0;                  // claims given up before their write
    int dead = 0;                     // claims left open for good
    std::string failure;
};

// Runs `produce(id, result)` for each producer on a thread of its own,
// counting each one that finishes in `done`; returns once all have.
template <typename Produce>
void run_producers(std::vector<producer_result> *results, std::atomic<int> *done, Produce produce) {
    std::vector<std::thread> producers;
    for (size_t id = 0; id < results->size(); id++) {
        producers.emplace_back([=] {
            produce(static_cast<int>(id), &(*results)[id]);
            done->fetch_add(1);
        });
    }
    for (std::thread &t : producers) t.join();
}

// Every producer ended without failing and the reader read its committed
// records, no more and no fewer; the claims left open and the writes
// refused, summed over the producers.
struct producer_totals {
    int dead = 0;
    int refused = 0;
};

inline producer_totals check_producers(const std::vector<producer_result> &results, const record_stream &stream) {
    producer_totals totals;
    for (size_t id = 0; id < results.size(); id++) {
        const producer_result &r = results[id];
        EXPECT_EQ(r.failure, "") << "producer " << id;
        totals.dead += r.dead;
        totals.refused += r.refused;
        EXPECT_EQ(stream.read[id], r.committed) << "producer " << id << ": records read differ from those written";
    }
    return totals;
}

}  // namespace ring_records

#endif
