// One producer's queue: its records in place, its memory in steps, the
// handshake that lets the consumer give memory back. See thread_queue.h.
#include "queue/thread_queue.h"

#include <string.h>

#include "platform/platform.h"

// Header sizes that are no record: the rest of the segment, or of the lap,
// holds nothing.
#define TQ_SKIP_SEGMENT 0xFFFFFFFFu
#define TQ_SKIP_LAP 0xFFFFFFFEu
// How far into its lap a drained queue's end goes before it starts the
// next lap.
#define TQ_LAP_AFTER (1024u * 1024)

tq_budget tq_producers_budget = {{0}, {TQ_BUDGET}};

static inline uint64_t align16(uint64_t n) { return (n + 15) & ~static_cast<uint64_t>(15); }
static inline uint64_t round_down(uint64_t n, uint64_t unit) { return n / unit * unit; }
static inline uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }
static inline uint64_t record_span(uint64_t size) { return align16(sizeof(tq_record) + size); }

static inline tq_record *record_at(const thread_queue *q, uint64_t pos) {
    return reinterpret_cast<tq_record *>(q->base + pos % TQ_SPAN);
}

void tq_init(thread_queue *q, char *base, tq_budget *budget) {
    q->base = base;
    q->budget = budget;
    q->head.store(0, std::memory_order_relaxed);
    q->seq.store(0, std::memory_order_relaxed);
    q->inside_stamp.store(0, std::memory_order_relaxed);
    q->dropped.store(0, std::memory_order_relaxed);
    q->dropped_published = 0;
    q->reserved_at = 0;
    q->limit = TQ_SPAN;
    q->resuming = false;
    for (auto &bits : q->step_bits) bits.store(0, std::memory_order_relaxed);
    q->committed_from.store(0, std::memory_order_relaxed);
    q->committed_to.store(0, std::memory_order_relaxed);
    q->reusable.store(0, std::memory_order_relaxed);
    q->reclaiming.store(0, std::memory_order_relaxed);
    q->tail = 0;
}

/* ---- producer ------------------------------------------------------------- */

// The store of the odd count comes before the look at the consumer's flag
// in program order only; the consumer's process-wide barrier makes that
// order hold for it (tq_reclaim). A producer that finds the consumer giving
// memory back steps out again and waits, so that the consumer finds it
// outside.
void tq_enter(thread_queue *q, uint64_t stamp) {
    for (;;) {
        q->inside_stamp.store(stamp, std::memory_order_relaxed);
        uint32_t seq = q->seq.load(std::memory_order_relaxed) | 1u;
        q->seq.store(seq, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (q->reclaiming.load(std::memory_order_acquire) == 0) return;
        q->seq.store(seq + 1, std::memory_order_release);
        for (int spins = 0; q->reclaiming.load(std::memory_order_acquire) != 0; spins++) {
            if (spins < 1000) {
                plat_cpu_relax();
            } else {
                plat_sleep_ms(1);
            }
        }
    }
}

void tq_leave(thread_queue *q) {
    q->seq.store(q->seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

static bool step_committed(const thread_queue *q, size_t step) {
    return (q->step_bits[step / 64].load(std::memory_order_relaxed) >> (step % 64)) & 1u;
}

static void mark_step(thread_queue *q, size_t step) {
    std::atomic<uint64_t> &bits = q->step_bits[step / 64];
    bits.store(bits.load(std::memory_order_relaxed) | (static_cast<uint64_t>(1) << (step % 64)),
               std::memory_order_relaxed);
}

// Commits one step, charged to the budget.
static bool commit_step(thread_queue *q, size_t step) {
    size_t used = q->budget->used.fetch_add(TQ_STEP, std::memory_order_relaxed) + TQ_STEP;
    if (used > q->budget->most.load(std::memory_order_relaxed) ||
        !plat_mem_commit(q->base + step * TQ_STEP, TQ_STEP)) {
        q->budget->used.fetch_sub(TQ_STEP, std::memory_order_relaxed);
        return false;
    }
    mark_step(q, step);
    return true;
}

// Every step under the positions [from, to) committed; the range known to
// be committed grows, or starts anew at `from`.
static bool ensure_committed(thread_queue *q, uint64_t from, uint64_t to) {
    uint64_t known_from = q->committed_from.load(std::memory_order_relaxed);
    uint64_t known_to = q->committed_to.load(std::memory_order_relaxed);
    if (from >= known_from && to <= known_to) return true;
    for (uint64_t pos = round_down(from, TQ_STEP); pos < to; pos += TQ_STEP) {
        size_t step = (pos % TQ_SPAN) / TQ_STEP;
        if (!step_committed(q, step) && !commit_step(q, step)) return false;
    }
    if (from < known_from || from > known_to) known_from = round_down(from, TQ_STEP);
    q->committed_from.store(known_from, std::memory_order_relaxed);
    q->committed_to.store(round_up(to, TQ_STEP), std::memory_order_relaxed);
    return true;
}

static void write_skip(thread_queue *q, uint64_t at, uint32_t kind) { record_at(q, at)->size = kind; }

// Whether the consumer has passed every published record.
static bool drained_for_producer(thread_queue *q) {
    uint64_t reusable = q->reusable.load(std::memory_order_acquire);
    q->limit = reusable + TQ_SPAN;
    return reusable == q->head.load(std::memory_order_relaxed);
}

// Where a record of `need` bytes goes when the queue's end is at `at`:
// there, or at the next segment's start when the rest of the segment is too
// short. A drained queue starts the next lap instead once its end has gone
// TQ_LAP_AFTER into the lap, so that a producer the consumer keeps up with
// goes round the same pages. Until the consumer has passed the skip, the
// new lap has room up to where the old one was left, which holds whatever
// the producer can publish before the consumer's next look.
static uint64_t place_record(thread_queue *q, uint64_t at, uint64_t need, bool lap_first, uint32_t *skip) {
    *skip = 0;
    bool new_step = round_down(at, TQ_STEP) != round_down(at + need - 1, TQ_STEP);
    uint64_t lap_room = need > TQ_LAP_AFTER || lap_first ? need : TQ_LAP_AFTER;
    if ((new_step || lap_first) && at % TQ_SPAN >= lap_room && drained_for_producer(q)) {
        *skip = TQ_SKIP_LAP;
        return round_up(at + 1, TQ_SPAN);
    }
    if (at % TQ_SEGMENT + need > TQ_SEGMENT) {
        *skip = TQ_SKIP_SEGMENT;
        return round_up(at + 1, TQ_SEGMENT);
    }
    return at;
}

static char *refuse(thread_queue *q) {
    q->resuming = true;
    return nullptr;
}

// The record's place, committed: where place_record puts it, or, when the
// memory there cannot be had and the queue is drained, at the next lap's
// start, whose memory the queue already holds.
static bool try_place(thread_queue *q, uint64_t at, uint64_t need, bool lap_first, uint64_t *start) {
    uint32_t skip = 0;
    *start = place_record(q, at, need, lap_first, &skip);
    uint64_t end = *start + need;
    if (end > q->limit) {
        drained_for_producer(q);
        if (end > q->limit) return false;
    }
    if (skip != 0 && !ensure_committed(q, at, at + sizeof(tq_record))) return false;
    // Room for a skip header after the record is kept committed too.
    if (!ensure_committed(q, *start, end + sizeof(tq_record))) return false;
    if (skip != 0) write_skip(q, at, skip);
    return true;
}

char *tq_reserve(thread_queue *q, size_t size) {
    if (size > TQ_RECORD_MAX) return nullptr;
    uint64_t at = q->head.load(std::memory_order_relaxed);
    if (q->resuming) {
        if (!drained_for_producer(q)) return nullptr;
        q->resuming = false;
    }
    uint64_t need = record_span(size);
    uint64_t start = 0;
    if (!try_place(q, at, need, false, &start) && !try_place(q, at, need, true, &start)) return refuse(q);
    q->reserved_at = start;
    return record_at(q, start)->text();
}

void tq_publish(thread_queue *q, size_t size, uint64_t stamp, uint16_t time_at, uint8_t time_len) {
    tq_record *record = record_at(q, q->reserved_at);
    uint64_t dropped = q->dropped.load(std::memory_order_relaxed);
    record->size = static_cast<uint32_t>(size);
    record->time_at = time_at;
    record->time_len = time_len;
    record->lost_before = dropped != q->dropped_published;
    q->dropped_published = dropped;
    record->stamp = stamp;
    q->head.store(q->reserved_at + record_span(size), std::memory_order_release);
}

void tq_count_dropped(thread_queue *q, uint64_t lines) {
    q->dropped.store(q->dropped.load(std::memory_order_relaxed) + lines, std::memory_order_relaxed);
}

/* ---- consumer ------------------------------------------------------------- */

tq_record *tq_peek(thread_queue *q) {
    uint64_t head = q->head.load(std::memory_order_acquire);
    while (q->tail != head) {
        tq_record *record = record_at(q, q->tail);
        if (record->size == TQ_SKIP_SEGMENT) {
            q->tail = round_up(q->tail + 1, TQ_SEGMENT);
        } else if (record->size == TQ_SKIP_LAP) {
            q->tail = round_up(q->tail + 1, TQ_SPAN);
        } else {
            return record;
        }
        q->reusable.store(q->tail, std::memory_order_release);
    }
    return nullptr;
}

void tq_pass(thread_queue *q, const tq_record *record) {
    q->tail += record_span(record->size);
    q->reusable.store(q->tail, std::memory_order_release);
}

const tq_record *tq_walk(const thread_queue *q, uint64_t *pos) {
    uint64_t head = q->head.load(std::memory_order_acquire);
    while (*pos < head) {
        const tq_record *record = record_at(q, *pos);
        if (record->size == TQ_SKIP_SEGMENT) {
            *pos = round_up(*pos + 1, TQ_SEGMENT);
        } else if (record->size == TQ_SKIP_LAP) {
            *pos = round_up(*pos + 1, TQ_SPAN);
        } else {
            *pos += record_span(record->size);
            return record;
        }
    }
    return nullptr;
}

void tq_drop_all(thread_queue *q) {
    q->tail = q->head.load(std::memory_order_relaxed);
    q->reusable.store(q->tail, std::memory_order_relaxed);
    q->resuming = false;
}

// Read through `reusable`, which any thread may read, and which equals the
// consumer's place after each of its steps.
bool tq_drained(const thread_queue *q) {
    return q->reusable.load(std::memory_order_acquire) == q->head.load(std::memory_order_acquire);
}

size_t tq_committed(const thread_queue *q) {
    size_t steps = 0;
    for (const auto &bits : q->step_bits) steps += static_cast<size_t>(__builtin_popcountll(bits.load(std::memory_order_relaxed)));
    return steps * TQ_STEP;
}

// Keeps the producer out: it is outside every record now, and waits in
// tq_enter until the flag is down again.
static bool keep_producer_out(thread_queue *q) {
    q->reclaiming.store(1, std::memory_order_relaxed);
    bool out = plat_process_barrier();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (out) out = (q->seq.load(std::memory_order_relaxed) & 1u) == 0 && tq_drained(q);
    if (!out) q->reclaiming.store(0, std::memory_order_release);
    return out;
}

// Every committed step but the one the next record starts in.
size_t tq_reclaim(thread_queue *q, bool owned) {
    if (!tq_drained(q) || tq_committed(q) <= TQ_STEP || (owned && !keep_producer_out(q))) return 0;
    size_t keep = (q->tail % TQ_SPAN) / TQ_STEP;
    size_t given = 0;
    for (size_t step = 0; step < TQ_STEPS; step++) {
        if (step == keep || !step_committed(q, step)) continue;
        plat_mem_release(q->base + step * TQ_STEP, TQ_STEP);
        std::atomic<uint64_t> &bits = q->step_bits[step / 64];
        bits.store(bits.load(std::memory_order_relaxed) & ~(static_cast<uint64_t>(1) << (step % 64)),
                   std::memory_order_relaxed);
        given += TQ_STEP;
    }
    q->committed_from.store(0, std::memory_order_relaxed);
    q->committed_to.store(0, std::memory_order_relaxed);
    q->budget->used.fetch_sub(given, std::memory_order_relaxed);
    if (owned) q->reclaiming.store(0, std::memory_order_release);
    return given;
}
