// A model of one queue: a driver that publishes, reads, reclaims and checks
// a thread_queue against the list of records it expects, each step chosen
// by a source of numbers (a seeded generator in the tests, the input's
// bytes in the fuzzer). Records carry their number and a size-dependent
// pattern, so a torn, missing, doubled or stale record is found.
#ifndef TESTS_QUEUE_MODEL_H
#define TESTS_QUEUE_MODEL_H

#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>

#include "platform/platform.h"
#include "queue/thread_queue.h"

struct queue_model {
    thread_queue q;
    tq_budget budget;
    std::deque<std::pair<uint64_t, size_t>> expected;  // number, size
    uint64_t next_number = 0;
    uint64_t published_bytes = 0;
    uint64_t read_bytes = 0;
    uint64_t refusals = 0;
    std::string failure;

    // Over address space of its own, or `base` (a fuzzer's many queues
    // reuse one reservation).
    explicit queue_model(size_t budget_bytes, char *base = nullptr) {
        budget.used.store(0);
        budget.most.store(budget_bytes);
        tq_init(&q, base != nullptr ? base : static_cast<char *>(plat_mem_reserve(TQ_SPAN)), &budget);
    }

    static char pattern(uint64_t number, size_t at) { return static_cast<char>('a' + (number * 7 + at) % 26); }

    bool fail(const std::string &why) {
        if (failure.empty()) failure = why;
        return false;
    }

    // Bytes published and not yet read, and what a record takes.
    uint64_t backlog() const { return published_bytes - read_bytes; }
    static uint64_t span_of(size_t size) { return (sizeof(tq_record) + size + 15) / 16 * 16; }

    // A refusal needs a full budget or no room before the consumer's place
    // (a segment's unused end aside), or a drop before that the queue has
    // not yet been read empty since.
    bool refusal_is_due(bool was_resuming, size_t size) const {
        if (was_resuming && backlog() != 0) return true;
        uint64_t need = span_of(size);
        uint64_t behind = q.head.load() - q.reusable.load();
        return budget.used.load() + need + 2 * TQ_STEP > budget.most.load() || behind + need + TQ_SEGMENT >= TQ_SPAN;
    }

    bool put(size_t size) {
        bool was_resuming = q.resuming;
        tq_enter(&q, next_number);
        char *place = tq_reserve(&q, size);
        if (place == nullptr) {
            tq_leave(&q);
            refusals++;
            if (!refusal_is_due(was_resuming, size)) {
                return fail("refused with room: backlog " + std::to_string(backlog()) + ", size " +
                            std::to_string(size) + ", committed " + std::to_string(budget.used.load()));
            }
            return true;
        }
        for (size_t i = 0; i < size; i++) place[i] = pattern(next_number, i);
        tq_publish(&q, size, next_number, TQ_NO_TIME, 0);
        tq_leave(&q);
        expected.emplace_back(next_number++, size);
        published_bytes += span_of(size);
        if (budget.used.load() > budget.most.load()) return fail("committed past the budget");
        return true;
    }

    bool take(size_t count) {
        for (size_t n = 0; n < count; n++) {
            tq_record *record = tq_peek(&q);
            if (record == nullptr) {
                if (!expected.empty()) return fail("a published record is missing");
                return true;
            }
            if (expected.empty()) return fail("a record read twice or never published");
            auto want = expected.front();
            expected.pop_front();
            if (record->stamp != want.first || record->size != want.second) {
                return fail("record " + std::to_string(want.first) + " read as " + std::to_string(record->stamp));
            }
            for (size_t i = 0; i < record->size; i++) {
                if (record->text()[i] != pattern(want.first, i)) return fail("record torn: " + std::to_string(want.first));
            }
            tq_pass(&q, record);
            read_bytes += span_of(want.second);
        }
        return true;
    }

    bool reclaim() {
        bool drained = tq_drained(&q);
        tq_reclaim(&q, true);
        if (drained && tq_committed(&q) > TQ_STEP) return fail("a drained queue kept more than a step");
        if (tq_committed(&q) != budget.used.load()) return fail("the budget does not match the committed steps");
        return true;
    }
};

// One step of a random walk over the queue: mostly small records, now and
// then one up to the largest; takes that lag behind; drains and reclaims.
template <typename Source>
bool queue_model_step(queue_model &m, Source &pick) {
    switch (pick(8)) {
    case 0:
    case 1:
    case 2:
        return m.put(pick(200) + 1);
    case 3:
        return m.put(pick(4) == 0 ? pick(TQ_RECORD_MAX) + 1 : pick(64 * 1024) + 1);
    case 4:
    case 5:
        return m.take(pick(16) + 1);
    case 6:
        return m.take(static_cast<size_t>(-1)) && m.reclaim();
    default:
        return m.put(0);
    }
}

#endif
