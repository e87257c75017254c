// The merge of the queues' records in stamp order. See merge.h; the
// protocol with the producers is in docs/architecture.md.
#include "writer/merge.h"

#include <string.h>

#include "queue/queue_registry.h"

// Room for a notice in a run: a line.
#define NOTICE_MAX 1024
#define TIME_TEXT_MAX 32
// How often the merge looks again at a producer inside an earlier record
// before it leaves the run held: a producer is mostly inside for well under
// a microsecond.
#define HOLD_SPINS 4000

// The writer's view of one queue.
struct source_state {
    bool waiting;          // for the record the producer is inside...
    uint32_t watch_seq;    // ...this one...
    uint64_t watch_since;  // ...since then
    bool passed;           // the run went on past the record...
    uint32_t passed_seq;   // ...this one
    uint64_t dropped_told;
    uint64_t idle_head;    // the queue's end when last seen moving...
    uint64_t idle_since;   // ...and when
};

struct source {
    thread_queue *q;
    size_t index;
    bool retired;
    tq_record *next;
};

static source_state states[QUEUES_MAX];
static source sources[QUEUES_MAX];
static merge_notice_maker notice_maker;
// Records found left unfinished in retired queues, not yet told.
static uint64_t unfinished_found;

// The last time text written, and its stamp: a record stamped earlier
// takes it, so that the time in the file never goes back.
static uint64_t shown_stamp;
static char shown_time[TIME_TEXT_MAX];
static size_t shown_time_len;

void merge_set_notice_maker(merge_notice_maker maker) { notice_maker = maker; }

static bool in_use(queue_state state) { return state == QUEUE_OWNED || state == QUEUE_RETIRED; }

static size_t collect_sources(void) {
    size_t n = 0;
    queues_each([&](size_t i, thread_queue *q, queue_state state) {
        if (in_use(state)) sources[n++] = {q, i, state == QUEUE_RETIRED, nullptr};
    });
    return n;
}

static bool has_time(const tq_record *record) {
    return record->time_at != TQ_NO_TIME && record->time_len <= TIME_TEXT_MAX &&
           record->time_at + static_cast<size_t>(record->time_len) <= record->size;
}

// A record stamped before the last time shown takes that time; otherwise
// its time is the last shown.
static void order_stamp(tq_record *record) {
    if (!has_time(record)) return;
    char *time = record->text() + record->time_at;
    if (record->stamp < shown_stamp) {
        if (record->time_len == shown_time_len) memcpy(time, shown_time, shown_time_len);
        record->stamp = shown_stamp;
        return;
    }
    shown_stamp = record->stamp;
    shown_time_len = record->time_len;
    memcpy(shown_time, time, shown_time_len);
}

static void put_notice(merge_run *run, const merge_losses &losses, const char *time, size_t time_len) {
    if (notice_maker == nullptr || !losses.any()) return;
    run->len += notice_maker(run->buf + run->len, losses, time, time_len);
    run->lines++;
    if (run->filled != nullptr) run->filled->store(run->len, std::memory_order_release);
}

// The record goes into the run, after the notice of its queue's lines lost
// before it, which shows the record's time. False when the run is full.
static bool take_record(merge_run *run, source &from) {
    tq_record *record = from.next;
    source_state &state = states[from.index];
    uint64_t dropped = from.q->dropped.load(std::memory_order_relaxed);
    merge_losses losses = {record->lost_before ? dropped - state.dropped_told : 0, 0, 0};
    size_t need = record->size + (losses.any() ? NOTICE_MAX : 0);
    if (run->len != 0 && run->len + need > run->bound) return false;
    if (run->len + need > run->cap) return false;
    order_stamp(record);
    if (losses.any()) {
        bool timed = has_time(record);
        put_notice(run, losses, timed ? record->text() + record->time_at : shown_time,
                   timed ? record->time_len : shown_time_len);
        state.dropped_told = dropped;
    }
    memcpy(run->buf + run->len, record->text(), record->size);
    run->len += record->size;
    run->lines++;
    if (run->filled != nullptr) run->filled->store(run->len, std::memory_order_release);
    tq_pass(from.q, record);
    from.next = tq_peek(from.q);
    return true;
}

enum hold_result { NOT_HELD, HELD, LOOK_AGAIN };

// Whether the producer of an empty queue, inside a record stamped before
// `stamp`, holds the run: for at most `hold_ms` per record.
static hold_result holds_run(source &from, uint64_t stamp, uint64_t now, uint64_t hold_ms) {
    uint32_t seq = from.q->seq.load(std::memory_order_acquire);
    if ((from.next = tq_peek(from.q)) != nullptr) return LOOK_AGAIN;
    if (from.retired || hold_ms == 0) return NOT_HELD;
    if ((seq & 1u) == 0 || from.q->inside_stamp.load(std::memory_order_relaxed) >= stamp) return NOT_HELD;
    source_state &state = states[from.index];
    if (state.passed && state.passed_seq == seq) return NOT_HELD;
    if (!state.waiting || state.watch_seq != seq) {
        state.waiting = true;
        state.watch_seq = seq;
        state.watch_since = now;
        return HELD;
    }
    if (now - state.watch_since < hold_ms) return HELD;
    state.waiting = false;
    state.passed = true;
    state.passed_seq = seq;
    return NOT_HELD;
}

static hold_result run_held(size_t n, uint64_t stamp, uint64_t now, uint64_t hold_ms) {
    for (size_t i = 0; i < n; i++) {
        if (sources[i].next != nullptr) continue;
        hold_result result = holds_run(sources[i], stamp, now, hold_ms);
        if (result != NOT_HELD) return result;
    }
    return NOT_HELD;
}

static size_t earliest(size_t n) {
    size_t best = n;
    for (size_t i = 0; i < n; i++) {
        if (sources[i].next == nullptr) continue;
        if (best == n || sources[i].next->stamp < sources[best].next->stamp) best = i;
    }
    return best;
}

// Every loss not yet told: the queues' own and the others. Each queue's
// count is read once, so that a line lost meanwhile is told next time.
void merge_tell_losses(merge_run *run, merge_losses *others) {
    static uint64_t seen[QUEUES_MAX];
    merge_losses losses = *others;
    losses.unfinished += unfinished_found;
    size_t count = queues_count();
    for (size_t i = 0; i < count; i++) seen[i] = states[i].dropped_told;
    queues_each([&](size_t i, thread_queue *q, queue_state) {
        if (i < count) seen[i] = q->dropped.load(std::memory_order_relaxed);
    });
    for (size_t i = 0; i < count; i++) losses.full += seen[i] - states[i].dropped_told;
    if (!losses.any() || run->len + NOTICE_MAX > run->cap) return;
    put_notice(run, losses, shown_time, shown_time_len);
    for (size_t i = 0; i < count; i++) states[i].dropped_told = seen[i];
    *others = {0, 0, 0};
    unfinished_found = 0;
}

// Sources are collected again whenever a thread has taken a queue since:
// a record of a queue not looked at could be earlier than the next one.
void merge_take(merge_run *run, uint64_t now_ms, uint64_t hold_ms) {
    run->held = false;
    uint64_t generation = 0;
    size_t n = 0;
    for (int spins = 0;;) {
        if (n == 0 || queues_generation() != generation) {
            generation = queues_generation();
            n = collect_sources();
            for (size_t i = 0; i < n; i++) sources[i].next = tq_peek(sources[i].q);
        }
        size_t best = earliest(n);
        if (best == n) break;
        uint64_t stamp = sources[best].next->stamp;
        hold_result held = run_held(n, stamp, now_ms, hold_ms);
        if (held == LOOK_AGAIN) continue;
        if (held == HELD) {
            if (++spins < HOLD_SPINS) continue;
            run->held = true;
            return;
        }
        spins = 0;
        // The queue's further records of the same stamp follow at once.
        do {
            if (!take_record(run, sources[best])) return;
        } while (sources[best].next != nullptr && sources[best].next->stamp == stamp);
    }
}

bool merge_all_drained(void) {
    bool drained = true;
    queues_each([&](size_t, thread_queue *q, queue_state state) {
        if (in_use(state) && !tq_drained(q)) drained = false;
    });
    return drained;
}

uint64_t merge_count_inside(void) {
    uint64_t inside = 0;
    queues_each([&](size_t, thread_queue *q, queue_state state) {
        if (state == QUEUE_OWNED && (q->seq.load(std::memory_order_acquire) & 1u)) inside++;
    });
    return inside;
}

// A retired queue read empty goes back to the table, its memory given
// back; a record its thread ended inside is counted as lost.
static size_t free_retired(size_t index, thread_queue *q) {
    if (q->seq.load(std::memory_order_acquire) & 1u) unfinished_found++;
    size_t given = tq_reclaim(q, false);
    states[index].waiting = false;
    states[index].passed = false;
    queues_free(index);
    return given;
}

static size_t give_back_idle(size_t index, thread_queue *q, uint64_t now_ms, uint64_t idle_ms) {
    source_state &state = states[index];
    uint64_t head = q->head.load(std::memory_order_acquire);
    if (head != state.idle_head) {
        state.idle_head = head;
        state.idle_since = now_ms;
        return 0;
    }
    if (now_ms - state.idle_since < idle_ms || tq_committed(q) <= TQ_STEP) return 0;
    return tq_reclaim(q, true);
}

size_t merge_give_back(uint64_t now_ms, uint64_t idle_ms) {
    size_t given = 0;
    queues_each([&](size_t i, thread_queue *q, queue_state state) {
        if (!tq_drained(q)) return;
        if (state == QUEUE_RETIRED) {
            given += free_retired(i, q);
        } else if (state == QUEUE_OWNED) {
            given += give_back_idle(i, q, now_ms, idle_ms);
        }
    });
    return given;
}

uint64_t merge_untold_full(void) {
    uint64_t untold = 0;
    queues_each([&](size_t i, thread_queue *q, queue_state) {
        untold += q->dropped.load(std::memory_order_relaxed) - states[i].dropped_told;
    });
    return untold + unfinished_found;
}

// The walk's own cursors: the crash may come while the writer merges.
void merge_write_at_crash(void (*write)(const char *text, size_t size)) {
    static uint64_t at[QUEUES_MAX];
    static const tq_record *next[QUEUES_MAX];
    static thread_queue *walked[QUEUES_MAX];
    size_t n = 0;
    queues_each([&](size_t, thread_queue *q, queue_state state) {
        if (!in_use(state)) return;
        walked[n] = q;
        at[n] = q->reusable.load(std::memory_order_acquire);
        next[n] = tq_walk(q, &at[n]);
        n++;
    });
    for (;;) {
        size_t best = n;
        for (size_t i = 0; i < n; i++) {
            if (next[i] != nullptr && (best == n || next[i]->stamp < next[best]->stamp)) best = i;
        }
        if (best == n) return;
        write(next[best]->text(), next[best]->size);
        next[best] = tq_walk(walked[best], &at[best]);
    }
}

void merge_reset(void) {
    memset(states, 0, sizeof states);
    queues_each([](size_t i, thread_queue *q, queue_state) {
        states[i].dropped_told = q->dropped.load(std::memory_order_relaxed);
    });
    unfinished_found = 0;
    shown_stamp = 0;
    shown_time_len = 0;
}
