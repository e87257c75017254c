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
    int cut_puts = 0;
    int empties = 0;
    int last_slot_line_feeds = 0;
};

class op_source {
public:
    explicit op_source(uint32_t seed) : rng_(seed) {}

    // Puts of every size class, with no, one or many line feeds.
    std::string bytes() {
        size_t size;
        switch (pick(10)) {
        case 0: size = 0; break;
        case 1: size = 1 + pick(ELOG_ASYNC_OUTPUT_BUF_SIZE + 2000); break;
        case 2: case 3: size = 1 + pick(8); break;
        default: size = 1 + pick(1100); break;
        }
        std::string text(size, 'x');
        int feeds = pick(4);
        for (size_t i = 0; i < size; i++) {
            text[i] = static_cast<char>('a' + pick(26));
            if (feeds == 3 && pick(64) == 0) text[i] = '\n';
        }
        if (size != 0 && feeds >= 1) text[size - 1] = '\n';
        if (size > 2 && feeds == 2) text[pick(size - 1)] = '\n';
        return text;
    }

    size_t take_size() {
        switch (pick(8)) {
        case 0: return 0;
        case 1: return 1 + pick(ELOG_ASYNC_OUTPUT_BUF_SIZE + 100);
        case 2: return 1 + pick(16);
        default: return ELOG_ASYNC_TAKE_SIZE;
        }
    }

    // More puts than takes while the ring is low, more takes while it is high,
    // so it keeps passing through empty, full and everything between.
    bool next_is_put(size_t queued) {
        int put_weight = queued < ELOG_ASYNC_OUTPUT_BUF_SIZE / 4       ? 7
                         : queued < ELOG_ASYNC_OUTPUT_BUF_SIZE * 3 / 4 ? 5
                                                                       : 2;
        return static_cast<int>(pick(10)) < put_weight;
    }

    size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng_); }

private:
    std::mt19937 rng_;
};

void note_put(coverage &seen, const ring_model &before, const std::string &bytes) {
    size_t count = bytes.size() < before.space() ? bytes.size() : before.space();
    if (count != 0 && before.put_pos + count >= ring_model::capacity) seen.put_wraps++;
    if (count != 0 && count == before.space()) seen.fills++;
    if (count < bytes.size() && count != 0) seen.cut_puts++;
}

void note_take(coverage &seen, const ring_model &before, const ring_model &after) {
    size_t taken = before.queued.size() - after.queued.size();
    if (taken == 0) return;
    if (before.take_pos + taken > ring_model::capacity) seen.take_wraps++;
    if (after.empty) seen.empties++;
    size_t last = ring_model::capacity - 1 - before.take_pos;
    if (last < taken - 1 && before.queued[last] == '\n') seen.last_slot_line_feeds++;
}

// Runs one seed from the ring's present positions.
coverage run_seed(uint32_t seed) {
    coverage seen;
    ring_checker checker;
    op_source ops(seed);
    for (int step = 0; step < kOpsPerSeed; step++) {
        ring_model before = checker.model();
        bool ok;
        if (ops.pick(500) == 0) {
            // Now and then the consumer catches up completely.
            ok = true;
            while (ok && !checker.model().empty) ok = checker.take(ELOG_ASYNC_TAKE_SIZE);
            if (!before.empty) seen.empties++;
        } else if (ops.next_is_put(before.queued.size())) {
            std::string bytes = ops.bytes();
            ok = checker.put(bytes);
            note_put(seen, before, bytes);
        } else {
            ok = checker.take(ops.take_size());
            note_take(seen, before, checker.model());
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
// and takes. Each seed begins with a drained ring, wherever the previous seed
// left its positions.
TEST(RingModel, RandomPutsAndTakesMatchTheModel) {
    coverage total;
    int ops = 0;
    for (uint32_t seed : seeds()) {
        char drain[ELOG_ASYNC_OUTPUT_BUF_SIZE];
        while (elog_async_get_line_log(drain, sizeof drain) != 0) {
        }
        coverage seen = run_seed(seed);
        if (HasFailure()) return;
        ops += kOpsPerSeed;
        total.put_wraps += seen.put_wraps;
        total.take_wraps += seen.take_wraps;
        total.fills += seen.fills;
        total.cut_puts += seen.cut_puts;
        total.empties += seen.empties;
        total.last_slot_line_feeds += seen.last_slot_line_feeds;
    }
    printf("ring model: %d operations; %d put wraps, %d take wraps, %d fills, %d cut puts, "
           "%d drains to empty, %d line feeds in the last slot\n",
           ops, total.put_wraps, total.take_wraps, total.fills, total.cut_puts, total.empties,
           total.last_slot_line_feeds);
    EXPECT_GT(total.put_wraps, 0);
    EXPECT_GT(total.take_wraps, 0);
    EXPECT_GT(total.fills, 0);
    EXPECT_GT(total.cut_puts, 0);
    EXPECT_GT(total.empties, 0);
    EXPECT_GT(total.last_slot_line_feeds, 0);
}
