// The ring against its reference model: long random sequences of puts and
// takes, compared after every step. A failure names its seed and step; set
// VQLOG_RING_SEED to that seed to replay it alone.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <vector>

#include "ring_model.h"

namespace {

constexpr int kOpsPerSeed = 50000;

// How often the sequence reached the situations that matter, so that a run
// that never wrapped or never filled the ring cannot pass unnoticed.
struct coverage {
    int put_wraps = 0;
    int take_wraps = 0;
    int fills = 0;
    int dropped_puts = 0;
    int empties = 0;
    int last_slot_line_feeds = 0;
    int runs_in_two_parts = 0;
};

class op_source {
public:
    explicit op_source(uint32_t seed) : rng_(seed) {}

    // Puts of every size class, with no, one or many line feeds. Lines as
    // long as the ring come now and then; past a few kilobytes their bytes
    // repeat, which keeps them cheap to make.
    std::string bytes() {
        size_t size;
        size_t roll = pick(1000);
        if (roll < 100) {
            size = 0;
        } else if (roll < 103) {
            size = 1 + pick(ring_model::capacity() + 2000);
        } else if (roll < 303) {
            size = 1 + pick(8);
        } else {
            size = 1 + pick(1100);
        }
        const size_t varied = size < 4096 ? size : 4096;
        std::string text(size, 'x');
        int feeds = pick(4);
        for (size_t i = 0; i < varied; i++) {
            text[i] = static_cast<char>('a' + pick(26));
            if (feeds == 3 && pick(64) == 0) text[i] = '\n';
        }
        for (size_t i = varied; i < size; i++) text[i] = text[i % varied];
        if (size != 0 && feeds >= 1) text[size - 1] = '\n';
        if (size > 2 && feeds == 2) text[pick(size - 1)] = '\n';
        return text;
    }

    // The writer's bound: its own, one that cuts, or one of a few bytes.
    size_t run_bound() {
        switch (pick(4)) {
        case 0: return 1 + pick(ring_model::capacity() + 100);
        case 1: return 1 + pick(2000);
        default: return ELOG_ASYNC_RUN_SIZE;
        }
    }

    size_t take_size() {
        switch (pick(8)) {
        case 0: return 0;
        case 1: return 1 + pick(ring_model::capacity() + 100);
        case 2: return 1 + pick(16);
        default: return ELOG_ASYNC_TAKE_SIZE;
        }
    }

    // More puts than takes while the ring is low, more takes while it is high,
    // so it keeps passing through empty, full and everything between.
    bool next_is_put(size_t queued) {
        int put_weight = queued < ring_model::capacity() / 4       ? 7
                         : queued < ring_model::capacity() * 3 / 4 ? 5
                                                                       : 2;
        return static_cast<int>(pick(10)) < put_weight;
    }

    size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// What the coverage notes need of the model before a step; a copy of the
// whole model (up to a megabyte queued) would cost more than the step.
struct model_before {
    explicit model_before(const ring_model &m)
        : put_pos(m.put_pos), take_pos(m.take_pos), used_bytes(m.used()), empty(m.empty) {
        size_t last = ring_model::capacity() - 1 - m.take_pos;
        last_slot_feed = last < m.used() && m.at(last) == '\n';
    }
    size_t used() const { return used_bytes; }
    size_t space() const { return ring_model::capacity() - used_bytes; }

    size_t put_pos;
    size_t take_pos;
    size_t used_bytes;
    bool empty;
    bool last_slot_feed;  // the queued byte in the ring's last slot is a line feed
};

void note_put(coverage &seen, const model_before &before, const std::string &bytes) {
    bool fits = bytes.size() <= before.space();
    if (!fits) {
        seen.dropped_puts++;
        return;
    }
    if (!bytes.empty() && before.put_pos + bytes.size() >= ring_model::capacity()) seen.put_wraps++;
    if (!bytes.empty() && bytes.size() == before.space()) seen.fills++;
}

void note_take(coverage &seen, const model_before &before, const ring_model &after) {
    size_t taken = before.used() - after.used();
    if (taken == 0) return;
    if (before.take_pos + taken > ring_model::capacity()) seen.take_wraps++;
    if (after.empty) seen.empties++;
    size_t last = ring_model::capacity() - 1 - before.take_pos;
    if (last < taken - 1 && before.last_slot_feed) seen.last_slot_line_feeds++;
}

// Runs one seed from the ring's present positions.
coverage run_seed(uint32_t seed) {
    coverage seen;
    ring_checker checker;
    op_source ops(seed);
    for (int step = 0; step < kOpsPerSeed; step++) {
        model_before before(checker.model());
        bool ok;
        if (ops.pick(500) == 0) {
            // Now and then the consumer catches up completely.
            ok = true;
            while (ok && !checker.model().empty) ok = checker.take_run(ELOG_ASYNC_RUN_SIZE);
            if (!before.empty) seen.empties++;
        } else if (ops.pick(1000) == 0 && ring_model::capacity() - before.put_pos < before.space()) {
            // A line whose line feed lands in the ring's last slot.
            std::string bytes(ring_model::capacity() - before.put_pos, 'l');
            bytes.back() = '\n';
            ok = checker.put(bytes);
            note_put(seen, before, bytes);
        } else if (ops.pick(1000) == 0 && before.space() != 0) {
            // A line of exactly the free space fills the ring.
            std::string bytes(before.space(), 'f');
            bytes.back() = '\n';
            ok = checker.put(bytes);
            note_put(seen, before, bytes);
        } else if (ops.next_is_put(before.used())) {
            std::string bytes = ops.bytes();
            ok = checker.put(bytes);
            note_put(seen, before, bytes);
        } else if (ops.pick(2) == 0) {
            ok = checker.take(ops.take_size());
            note_take(seen, before, checker.model());
        } else {
            ok = checker.take_run(ops.run_bound());
            note_take(seen, before, checker.model());
            size_t taken = before.used() - checker.model().used();
            if (taken != 0 && before.take_pos + taken > ring_model::capacity()) seen.runs_in_two_parts++;
        }
        if (!ok) {
            ADD_FAILURE() << "seed " << seed << ", step " << step << ": " << checker.failure()
                          << "\n(replay with VQLOG_RING_SEED=" << seed << ")";
            return seen;
        }
    }
    return seen;
}

std::vector<uint32_t> seeds() {
    const char *replay = getenv("VQLOG_RING_SEED");
    if (replay != nullptr) return {static_cast<uint32_t>(strtoul(replay, nullptr, 10))};
    return {1, 2, 3, 4, 5, 6, 7, 8};
}

}  // namespace

// The library is not started: no worker drains the ring, the test alone puts
// and takes, the line take and the writer's take in turn. Each seed begins
// with a drained ring.
TEST(RingModel, RandomPutsAndTakesMatchTheModel) {
    coverage total;
    int ops = 0;
    for (uint32_t seed : seeds()) {
        elog_output_lock();
        elog_ring_run run;
        elog_ring_consume(elog_ring_peek(ring_model::capacity(), &run));
        elog_output_unlock();
        coverage seen = run_seed(seed);
        if (HasFailure()) return;
        ops += kOpsPerSeed;
        total.put_wraps += seen.put_wraps;
        total.take_wraps += seen.take_wraps;
        total.fills += seen.fills;
        total.dropped_puts += seen.dropped_puts;
        total.empties += seen.empties;
        total.last_slot_line_feeds += seen.last_slot_line_feeds;
        total.runs_in_two_parts += seen.runs_in_two_parts;
    }
    printf("ring model: %d operations; %d put wraps, %d take wraps, %d fills, %d dropped puts, "
           "%d drains to empty, %d line feeds in the last slot, %d runs in two parts\n",
           ops, total.put_wraps, total.take_wraps, total.fills, total.dropped_puts, total.empties,
           total.last_slot_line_feeds, total.runs_in_two_parts);
    EXPECT_GT(total.put_wraps, 0);
    EXPECT_GT(total.take_wraps, 0);
    EXPECT_GT(total.fills, 0);
    EXPECT_GT(total.dropped_puts, 0);
    EXPECT_GT(total.empties, 0);
    EXPECT_GT(total.last_slot_line_feeds, 0);
    EXPECT_GT(total.runs_in_two_parts, 0);
}
