// The ring of queued records, with no lock on a producer's path.
//
// Each record's bytes lie in a ring of text, back to back with the record
// before it (a record may wrap round the ring's end); each record also has a
// slot in a ring of slots. A producer claims the slot at the queue's end
// (the head) with one compare-and-swap, which is its place in the queue,
// then moves the head on. A thread that finds a slot claimed and the head
// not yet moved moves it on for the claimant, so a thread stopped between
// the two holds up no one. The claimant copies its bytes in and commits.
//
// Positions. A text position counts bytes modulo 2^40, and its place in the
// ring is the position modulo the ring's size; a slot number counts modulo
// 2^24 in the same way. Both sizes are powers of two. The head and each
// reader's place pack a text position and a slot number in one word.
//
// Slot words hold the record's text position (its tag), its length and its
// state:
//   RESERVED   claimed, its bytes being copied;
//   COMMITTED  its bytes in place;
//   ABANDONED  given up by the writer, its claimant having stopped inside it;
//   SKIP       the rest of the lap, claimed by the writer once the ring has
//              drained, to bring every position back to the start;
//   CONSUMED   passed by the last reader.
// A word is the record at a place only when its tag is that place's text
// position and its state one of the first four. Every slot behind the
// readers is CONSUMED or never used, and a slot is claimed again only once
// both readers have passed it; the readers read only slots behind the head.
// So no word of an earlier lap ever passes for a record of this one, and a
// slot word never returns to a value it once held (tags only grow). A
// producer takes a word as seen at the head only if the head was still there
// after the word was read, so its compare-and-swap succeeds only while the
// head is where it looked and no other claim has been made there.
//
// Readers. The file writer reads committed bytes in place from its own
// place; the console stage copies out records that the file already has. The
// console's place, which producers skipping console lines and the rewind
// also move, is guarded by console_mutex; producers take it only when the
// ring is full. Committing and giving back text memory take commit_mutex.
#include "elog_ring.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_async.h"
#include "elog_utils.h"
#include "platform/platform.h"

// Reservations are tried down to this size before the static ring serves.
#define RING_MIN_RESERVE (1024u * 1024)
#define RING_STATIC_SIZE (64u * 1024)
// One slot for every this many bytes of text: records of that length on
// average fill both at once.
#define RING_TEXT_PER_SLOT 64u
// Commits are made in steps of a sixteenth of the region, at most this
// size, so that a burst commits rarely; after a drain an eighth of the text,
// at most ELOG_RING_KEEP_COMMITTED, stays committed.
#define RING_COMMIT_STEP_MAX (1024u * 1024)
// Skipping the console frees at least this much at a time, so that a
// stalled console costs one skip per this many bytes, not one per line.
#define RING_CONSOLE_SKIP (256u * 1024)

#define TEXT_BITS 40
#define TEXT_MASK ((uint64_t{1} << TEXT_BITS) - 1)
#define SLOT_BITS 24
#define SLOT_MASK ((uint64_t{1} << SLOT_BITS) - 1)
#define LEN_SHIFT 40
#define LEN_MASK ((uint64_t{1} << 21) - 1)
#define STATE_SHIFT 61

enum slot_state : uint64_t {
    SLOT_UNUSED = 0,
    SLOT_RESERVED = 1,
    SLOT_COMMITTED = 2,
    SLOT_ABANDONED = 3,
    SLOT_SKIP = 4,
    SLOT_CONSUMED = 5,
};

// A stretch of address space committed from its start on demand.
struct ring_region {
    char *base;
    size_t size;
    std::atomic<size_t> committed;
    bool fixed;  // static memory: always committed, never given back
};

static char static_text[RING_STATIC_SIZE];
static std::atomic<uint64_t> static_slots[RING_STATIC_SIZE / RING_TEXT_PER_SLOT];
static plat_mutex init_mutex = PLAT_MUTEX_INITIALIZER;
static plat_mutex commit_mutex = PLAT_MUTEX_INITIALIZER;
static plat_mutex console_mutex = PLAT_MUTEX_INITIALIZER;

// What every access reads and start-up alone writes. Each group of fields
// below has a cache line of its own, so that a producer's claim, the file
// reader's progress and the console's do not take each other's lines.
static struct alignas(64) {
    ring_region text;
    ring_region slot_memory;
    std::atomic<uint64_t> *slots;
    size_t slot_count;
    size_t capacity;
    std::atomic<bool> made;
} ring;

// The queue's end.
alignas(64) static std::atomic<uint64_t> head;

// The file's place: published at the start of its first record not wholly
// given up; its exact text position, within that record, is the reader's
// own, and its mark counts the same place without wrapping. The unfinished
// record at the file's place, as first seen.
static struct alignas(64) {
    std::atomic<uint64_t> at;
    uint64_t text;
    std::atomic<uint64_t> mark;
    uint64_t unfinished_word;
    uint64_t unfinished_since_ms;
} file;

// The console's place (console_mutex), never ahead of the file's.
static struct alignas(64) {
    std::atomic<bool> attached;
    std::atomic<uint64_t> at;
    std::atomic<uint64_t> mark;
    uint64_t missed;
} console;

/* ---- positions and words ------------------------------------------------ */

static uint64_t text_of(uint64_t at) { return at & TEXT_MASK; }
static uint64_t slot_of(uint64_t at) { return at >> TEXT_BITS; }
static uint64_t pack(uint64_t text, uint64_t slot) {
    return (text & TEXT_MASK) | ((slot & SLOT_MASK) << TEXT_BITS);
}
static uint64_t text_distance(uint64_t to, uint64_t from) { return (to - from) & TEXT_MASK; }
static uint64_t slot_distance(uint64_t to, uint64_t from) { return (to - from) & SLOT_MASK; }
static size_t offset_of(uint64_t text) { return static_cast<size_t>(text & (ring.capacity - 1)); }

static uint64_t word_of(uint64_t tag, size_t len, slot_state state) {
    return (tag & TEXT_MASK) | (static_cast<uint64_t>(len) << LEN_SHIFT) | (static_cast<uint64_t>(state) << STATE_SHIFT);
}
static size_t len_of(uint64_t word) { return static_cast<size_t>((word >> LEN_SHIFT) & LEN_MASK); }
static uint64_t state_of(uint64_t word) { return word >> STATE_SHIFT; }

static bool is_record_at(uint64_t word, uint64_t at) {
    uint64_t state = state_of(word);
    return (word & TEXT_MASK) == text_of(at) && state >= SLOT_RESERVED && state <= SLOT_SKIP;
}

// Slots lie in groups of 64 (eight cache lines); within a group, slots that
// follow each other lie in different lines, so that producers of records
// after each other do not share one. The memory of a group is committed
// together.
#define SLOT_GROUP 64
static size_t slot_index(uint64_t at) { return static_cast<size_t>(slot_of(at) & (ring.slot_count - 1)); }

static std::atomic<uint64_t> &slot_at(uint64_t at) {
    size_t index = slot_index(at);
    return ring.slots[(index & ~size_t{SLOT_GROUP - 1}) | ((index & 7) << 3) | ((index >> 3) & 7)];
}

static size_t slot_group_end(uint64_t at) {
    return ((slot_index(at) | (SLOT_GROUP - 1)) + 1) * sizeof(std::atomic<uint64_t>);
}

// The first position of the next lap: the text's start (or this one, when
// the text is at a start already) and the slots' next start. A skip is
// claimed only away from a lap start, so every slot's tags only grow.
static uint64_t next_lap(uint64_t at) {
    uint64_t text = text_of(at);
    uint64_t lap_text = offset_of(text) == 0 ? text : text + ring.capacity - offset_of(text);
    uint64_t lap_slot = (slot_of(at) + ring.slot_count) & ~static_cast<uint64_t>(ring.slot_count - 1);
    return pack(lap_text, lap_slot);
}

// The place after the record `word` at `at`.
static uint64_t after(uint64_t at, uint64_t word) {
    if (state_of(word) == SLOT_SKIP) return next_lap(at);
    return pack(text_of(at) + len_of(word), slot_of(at) + 1);
}

// Moves the head past the record claimed at it, for whoever claimed it.
static void move_head_past(uint64_t at, uint64_t word) {
    head.compare_exchange_strong(at, after(at, word), std::memory_order_seq_cst);
}

/* ---- memory ------------------------------------------------------------- */

static bool reserve_region(ring_region &region, size_t size) {
    void *at = plat_mem_reserve(size);
    if (at == nullptr) return false;
    region.base = static_cast<char *>(at);
    region.size = size;
    return true;
}

static void use_static(void) {
    ring.capacity = sizeof static_text;
    ring.text.base = static_text;
    ring.text.size = ring.capacity;
    ring.text.committed.store(ring.capacity);
    ring.text.fixed = true;
    ring.slot_count = sizeof static_slots / sizeof static_slots[0];
    ring.slots = static_slots;
    ring.slot_memory.base = reinterpret_cast<char *>(static_slots);
    ring.slot_memory.size = sizeof static_slots;
    ring.slot_memory.committed.store(sizeof static_slots);
    ring.slot_memory.fixed = true;
}

static void make_ring(void) {
    for (size_t size = ELOG_ASYNC_OUTPUT_BUF_SIZE; size >= RING_MIN_RESERVE; size /= 2) {
        if (!reserve_region(ring.text, size)) continue;
        size_t count = size / RING_TEXT_PER_SLOT;
        if (!reserve_region(ring.slot_memory, count * sizeof(std::atomic<uint64_t>))) {
            plat_mem_release(ring.text.base, size);
            continue;
        }
        ring.capacity = size;
        ring.slot_count = count;
        // Fresh memory reads as zero: every slot starts UNUSED.
        ring.slots = reinterpret_cast<std::atomic<uint64_t> *>(ring.slot_memory.base);
        return;
    }
    use_static();
}

int elog_ring_init(void) {
    if (ring.made.load(std::memory_order_acquire)) return 0;
    plat_mutex_lock(&init_mutex);
    if (!ring.made.load(std::memory_order_relaxed)) {
        make_ring();
        ring.made.store(true, std::memory_order_release);
    }
    plat_mutex_unlock(&init_mutex);
    return 0;
}

static bool ring_ready(void) { return ring.made.load(std::memory_order_acquire) || elog_ring_init() == 0; }

size_t elog_ring_capacity(void) {
    ring_ready();
    return ring.capacity;
}

size_t elog_ring_slot_count(void) {
    ring_ready();
    return ring.slot_count;
}

static size_t commit_step(const ring_region &region) {
    return region.size / 16 < RING_COMMIT_STEP_MAX ? region.size / 16 : RING_COMMIT_STEP_MAX;
}

static size_t kept_committed(void) {
    return ring.capacity / 8 < ELOG_RING_KEEP_COMMITTED ? ring.capacity / 8 : ELOG_RING_KEEP_COMMITTED;
}

// Commits the region's first `end` bytes. The committed end is read after
// the head (both in the one total order): see give_back_text.
static bool commit_to(ring_region &region, size_t end) {
    if (end <= region.committed.load(std::memory_order_seq_cst)) return true;
    plat_mutex_lock(&commit_mutex);
    size_t from = region.committed.load(std::memory_order_relaxed);
    bool ok = true;
    if (end > from) {
        size_t step = commit_step(region);
        size_t to = (end + step - 1) / step * step;
        if (to > region.size) to = region.size;
        ok = plat_mem_commit(region.base + from, to - from);
        if (ok) region.committed.store(to, std::memory_order_seq_cst);
    }
    plat_mutex_unlock(&commit_mutex);
    return ok;
}

// The text a record of `size` bytes at `text` writes: to its end, or to the
// ring's end when it wraps (the ring's start is always committed by then).
static bool commit_text_for(uint64_t text, size_t size) {
    size_t offset = offset_of(text);
    return commit_to(ring.text, size <= ring.capacity - offset ? offset + size : ring.capacity);
}

static bool commit_slot_for(uint64_t at) { return commit_to(ring.slot_memory, slot_group_end(at)); }

static bool slot_committed(uint64_t at) {
    return slot_group_end(at) <= ring.slot_memory.committed.load(std::memory_order_seq_cst);
}

/* ---- runs of text ------------------------------------------------------- */

// The `len` bytes from `text`, as one part or two across the ring's end.
static elog_ring_run run_at(uint64_t text, size_t len) {
    size_t pos = offset_of(text);
    char *base = ring.text.base;
    elog_ring_run run = {{base + pos, base}, {len, 0}, len};
    if (len > ring.capacity - pos) {
        run.len[0] = ring.capacity - pos;
        run.len[1] = len - run.len[0];
    }
    return run;
}

static void copy_run(char *to, const elog_ring_run &run) {
    memcpy(to, run.part[0], run.len[0]);
    if (run.len[1] != 0) memcpy(to + run.len[0], run.part[1], run.len[1]);
}

static size_t count_feeds(const elog_ring_run &run) {
    size_t feeds = 0;
    for (int i = 0; i < 2; i++) {
        const char *at = run.part[i];
        const char *end = at + run.len[i];
        while ((at = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at))))) {
            feeds++;
            at++;
        }
    }
    return feeds;
}

/* ---- readers' places ---------------------------------------------------- */

// The place the free space is counted from: the console's while it is
// attached (it never passes the file), else the file's.
static uint64_t slowest_reader(void) {
    return console.attached.load(std::memory_order_acquire) ? console.at.load(std::memory_order_acquire)
                                                            : file.at.load(std::memory_order_acquire);
}

static size_t used_text(uint64_t end, uint64_t from) { return static_cast<size_t>(text_distance(text_of(end), text_of(from))); }

size_t elog_async_buf_used(void) {
    ring_ready();
    return used_text(head.load(std::memory_order_acquire), slowest_reader());
}

size_t elog_async_buf_space(void) { return elog_ring_capacity() - elog_async_buf_used(); }

size_t elog_ring_file_space(void) {
    ring_ready();
    return ring.capacity - used_text(head.load(std::memory_order_acquire), file.at.load(std::memory_order_acquire));
}

bool elog_ring_file_drained(void) {
    return file.at.load(std::memory_order_acquire) == head.load(std::memory_order_acquire);
}

bool elog_async_is_empty(void) {
    uint64_t end = head.load(std::memory_order_acquire);
    if (file.at.load(std::memory_order_acquire) != end) return false;
    return !console.attached.load(std::memory_order_acquire) || console.at.load(std::memory_order_acquire) == end;
}

// The record at a reader's place, or 0 when none is claimed there yet. A
// record claimed at the head is read once the head has moved past it.
static uint64_t record_at(uint64_t at) {
    uint64_t end = head.load(std::memory_order_acquire);
    // The head's slot may lie in memory not committed yet: then nobody has
    // claimed it (a claimant commits first).
    if (end == at && !slot_committed(at)) return 0;
    uint64_t word = slot_at(at).load(std::memory_order_acquire);
    if (!is_record_at(word, at)) return 0;
    if (end == at) move_head_past(at, word);
    return word;
}

// The last reader to pass a slot marks it passed.
static void passed(uint64_t at, uint64_t word, bool last_reader) {
    if (last_reader) slot_at(at).store(word_of(word & TEXT_MASK, len_of(word), SLOT_CONSUMED), std::memory_order_release);
}

static bool file_is_last_reader(void) { return !console.attached.load(std::memory_order_relaxed); }

// The file's place moves to `at`, its mark by the distance.
static void move_file_to(uint64_t at, uint64_t text) {
    file.mark.store(file.mark.load(std::memory_order_relaxed) + text_distance(text, file.text), std::memory_order_release);
    file.text = text;
    file.at.store(at, std::memory_order_release);
}

// The console's place moves from `from` on to `at`, its mark by the
// distance; the caller holds console_mutex.
static void move_console(uint64_t from, uint64_t at) {
    console.mark.store(console.mark.load(std::memory_order_relaxed) + text_distance(text_of(at), text_of(from)),
                       std::memory_order_release);
    console.at.store(at, std::memory_order_release);
}

/* ---- producers ------------------------------------------------------------ */

bool elog_ring_look(elog_ring_claim *claim) {
    if (!ring_ready()) return false;
    for (;;) {
        uint64_t end = head.load(std::memory_order_seq_cst);
        if (!commit_slot_for(end)) return false;
        uint64_t word = slot_at(end).load(std::memory_order_seq_cst);
        if (is_record_at(word, end)) {
            move_head_past(end, word);
            continue;
        }
        // The word counts as the one seen at this place only if the head was
        // still here after it was read: a head gone stale may have moved on
        // to a later place in the same slot (the next lap starts in the skip's
        // slot when a rewind skips from a slot lap's start), whose claim a
        // compare-and-swap with that word would overwrite. While the head is
        // here, every later change of the slot starts with a claim at this
        // place, so the word seen is gone once the head has moved.
        if (head.load(std::memory_order_seq_cst) != end) continue;
        claim->head = end;
        claim->seen = word;
        return true;
    }
}

static bool room_from(uint64_t from, uint64_t end, size_t need) {
    return used_text(end, from) + need <= ring.capacity && slot_distance(slot_of(end), slot_of(from)) < ring.slot_count;
}

// The place a rewind is skipping from, from just before its claim until
// the readers have passed the skip; none otherwise.
#define NO_PLACE (~uint64_t{0})
static std::atomic<uint64_t> skipping_from{NO_PLACE};

// A skip to the next lap that the readers are about to pass (the rewind
// moves the head first) takes no room. A skip found passed already has its
// readers moved on (they move before it is marked): their places are read
// again, so that the lap it skipped is not counted as used. The skip's slot
// may already hold the next lap's first record (the slots were at a lap's
// start): then the rewind's own mark tells it, unless a record other than
// the skip was claimed at that place.
static bool has_room(uint64_t end, size_t need) {
    for (uint64_t from = slowest_reader();;) {
        if (room_from(from, end, need)) return true;
        if (slot_committed(from)) {
            uint64_t word = slot_at(from).load(std::memory_order_acquire);
            if (state_of(word) == SLOT_SKIP && is_record_at(word, from)) return room_from(after(from, word), end, need);
            if (skipping_from.load(std::memory_order_acquire) == from && !is_record_at(word, from)) {
                return room_from(next_lap(from), end, need);
            }
        }
        uint64_t now = slowest_reader();
        if (now == from) return false;
        from = now;
    }
}

// Gives up the console's oldest records that the file already has, at least
// `need` bytes of them (and RING_CONSOLE_SKIP when there are that many), and
// counts their lines. True when any were given up.
static bool skip_console(size_t need) {
    if (!console.attached.load(std::memory_order_acquire)) return false;
    size_t want = need > RING_CONSOLE_SKIP ? need : RING_CONSOLE_SKIP;
    plat_mutex_lock(&console_mutex);
    uint64_t at = console.at.load(std::memory_order_relaxed);
    uint64_t from = at;
    uint64_t limit = file.at.load(std::memory_order_acquire);
    while (at != limit && used_text(at, from) < want) {
        uint64_t word = slot_at(at).load(std::memory_order_acquire);
        if (state_of(word) == SLOT_COMMITTED) console.missed += count_feeds(run_at(text_of(at), len_of(word)));
        uint64_t next = after(at, word);
        passed(at, word, true);
        at = next;
    }
    move_console(from, at);
    plat_mutex_unlock(&console_mutex);
    return at != from;
}

elog_ring_result elog_ring_try_claim(elog_ring_claim *claim, size_t size, size_t room_after,
                                     bool may_skip_console) {
    if (size == 0 || size > ELOG_RING_RECORD_MAX) return ELOG_RING_FULL;
    uint64_t end = claim->head;
    size_t need = size + room_after;
    if (!has_room(end, need)) {
        // An end the readers have passed since it was looked at finds no
        // room either: look again, before any console line is skipped for it.
        if (head.load(std::memory_order_seq_cst) != end) return ELOG_RING_RETRY;
        if (!(may_skip_console && skip_console(need) && has_room(end, need))) {
            return head.load(std::memory_order_seq_cst) == end ? ELOG_RING_FULL : ELOG_RING_RETRY;
        }
    }
    if (!commit_text_for(text_of(end), size)) return ELOG_RING_FULL;
    uint64_t word = word_of(text_of(end), size, SLOT_RESERVED);
    uint64_t seen = claim->seen;
    if (!slot_at(end).compare_exchange_strong(seen, word, std::memory_order_seq_cst)) return ELOG_RING_RETRY;
    move_head_past(end, word);
    claim->text = text_of(end);
    claim->size = size;
    // A drained ring may have lowered the committed end meanwhile (see
    // give_back_text): looked at again after the claim, and committed anew.
    if (!commit_text_for(text_of(end), size)) {
        uint64_t abandoned = word_of(text_of(end), size, SLOT_ABANDONED);
        slot_at(end).compare_exchange_strong(word, abandoned, std::memory_order_acq_rel);
        return ELOG_RING_FULL;
    }
    return ELOG_RING_CLAIMED;
}

static void copy_in(uint64_t text, const char *bytes, size_t len) {
    if (len == 0) return;
    elog_ring_run room = run_at(text, len);
    memcpy(const_cast<char *>(room.part[0]), bytes, room.len[0]);
    if (room.len[1] != 0) memcpy(const_cast<char *>(room.part[1]), bytes + room.len[0], room.len[1]);
}

// A claim the writer gave up is no longer the claimant's to write to.
bool elog_ring_still_claimed(const elog_ring_claim *claim) {
    return slot_at(claim->head).load(std::memory_order_acquire) ==
           word_of(claim->text, claim->size, SLOT_RESERVED);
}

void elog_ring_copy(const elog_ring_claim *claim, size_t at, const char *bytes, size_t len) {
    copy_in(claim->text + at, bytes, len);
}

bool elog_ring_commit(const elog_ring_claim *claim) {
    uint64_t reserved = word_of(claim->text, claim->size, SLOT_RESERVED);
    return slot_at(claim->head).compare_exchange_strong(reserved, word_of(claim->text, claim->size, SLOT_COMMITTED),
                                                        std::memory_order_release, std::memory_order_relaxed);
}

bool elog_ring_write(const elog_ring_claim *claim, const char *first, size_t first_len,
                     const char *second, size_t second_len) {
    if (!elog_ring_still_claimed(claim)) return false;
    elog_ring_copy(claim, 0, first, first_len);
    elog_ring_copy(claim, first_len, second, second_len);
    return elog_ring_commit(claim);
}

// A put in one go: the ring model, the benchmarks and lines without a time.
size_t elog_async_put_log(const char *log, size_t size) {
    elog_ring_claim claim;
    elog_ring_result result = ELOG_RING_RETRY;
    while (result == ELOG_RING_RETRY) {
        if (!elog_ring_look(&claim)) return 0;
        result = elog_ring_try_claim(&claim, size, 0, true);
    }
    if (result != ELOG_RING_CLAIMED) return 0;
    return elog_ring_write(&claim, log, size, nullptr, 0) ? size : 0;
}

/* ---- the file writer ------------------------------------------------------ */

// Records given up and skips at the file's place are passed.
static void pass_gaps(void) {
    uint64_t at = file.at.load(std::memory_order_relaxed);
    for (uint64_t word; (word = record_at(at)) != 0;) {
        uint64_t state = state_of(word);
        if (state != SLOT_ABANDONED && state != SLOT_SKIP) break;
        uint64_t next = after(at, word);
        passed(at, word, file_is_last_reader());
        move_file_to(next, text_of(next));
        at = next;
    }
}

size_t elog_ring_peek(size_t bound, elog_ring_run *run) {
    if (!ring_ready()) return 0;
    pass_gaps();
    uint64_t at = file.at.load(std::memory_order_relaxed);
    uint64_t from = file.text;
    size_t size = 0;
    for (uint64_t word; size < bound && (word = record_at(at)) != 0 && state_of(word) == SLOT_COMMITTED;) {
        uint64_t end = text_of(at) + len_of(word);
        size_t part = static_cast<size_t>(text_distance(end, from)) - size;
        if (size + part > bound) {
            if (size == 0) size = bound;
            break;
        }
        size += part;
        at = after(at, word);
    }
    *run = run_at(from, size);
    return size;
}

void elog_ring_consume(size_t size) {
    if (size == 0) return;
    uint64_t text = file.text + size;
    uint64_t at = file.at.load(std::memory_order_relaxed);
    for (uint64_t word; (word = record_at(at)) != 0 && state_of(word) == SLOT_COMMITTED;) {
        uint64_t end = text_of(at) + len_of(word);
        if (text_distance(end, text_of(at)) > text_distance(text, text_of(at))) break;
        uint64_t next = after(at, word);
        passed(at, word, file_is_last_reader());
        at = next;
    }
    file.mark.store(file.mark.load(std::memory_order_relaxed) + size, std::memory_order_release);
    file.text = text & TEXT_MASK;
    file.at.store(at, std::memory_order_release);
    pass_gaps();
}

bool elog_ring_give_up_unfinished(uint64_t after_ms) {
    if (!ring_ready()) return false;
    pass_gaps();
    uint64_t at = file.at.load(std::memory_order_relaxed);
    uint64_t word = record_at(at);
    if (word == 0 || state_of(word) != SLOT_RESERVED) {
        file.unfinished_word = 0;
        return false;
    }
    uint64_t now = plat_monotonic_ms();
    if (word != file.unfinished_word) {
        file.unfinished_word = word;
        file.unfinished_since_ms = now;
    }
    if (now - file.unfinished_since_ms < after_ms) return false;
    uint64_t abandoned = word_of(word & TEXT_MASK, len_of(word), SLOT_ABANDONED);
    if (!slot_at(at).compare_exchange_strong(word, abandoned, std::memory_order_acq_rel)) return false;
    file.unfinished_word = 0;
    pass_gaps();
    return true;
}

// The last 2^39 bytes before the file's mark and after it are told apart.
uint64_t elog_ring_queued_mark(void) {
    if (!ring_ready()) return 0;
    uint64_t mark = file.mark.load(std::memory_order_acquire);
    uint64_t end = head.load(std::memory_order_acquire);
    return mark + text_distance(text_of(end), mark & TEXT_MASK);
}

uint64_t elog_ring_file_mark(void) { return file.mark.load(std::memory_order_acquire); }

// The one-line take: the queued bytes up to and including the first line
// feed, at most `size`; a line feed in the ring's last byte does not end the
// take, which goes on from the ring's start, as a copy that reaches the end
// does.
size_t elog_async_get_line_log(char *log, size_t size) {
    if (size == 0) return 0;
    elog_ring_run run;
    if (elog_ring_peek(size, &run) == 0) return 0;
    size_t taken = elog_cpyln(log, run.part[0], run.len[0]);
    if (taken == run.len[0]) taken += elog_cpyln(log + taken, run.part[1], run.len[1]);
    elog_ring_consume(taken);
    return taken;
}

/* ---- the console stage ---------------------------------------------------- */

// Attaching or detaching happens while the ring is empty (at start-up, or
// when the console's thread cannot start); the records between the two
// places, if any, are marked passed on a detach.
void elog_ring_console_attach(bool attached) {
    ring_ready();
    plat_mutex_lock(&console_mutex);
    uint64_t from = file.at.load(std::memory_order_acquire);
    if (!attached && console.attached.load(std::memory_order_relaxed)) {
        for (uint64_t at = console.at.load(std::memory_order_relaxed); at != from;) {
            uint64_t word = slot_at(at).load(std::memory_order_acquire);
            uint64_t next = after(at, word);
            passed(at, word, true);
            at = next;
        }
    }
    console.at.store(from, std::memory_order_release);
    console.mark.store(file.mark.load(std::memory_order_acquire), std::memory_order_release);
    console.attached.store(attached, std::memory_order_release);
    plat_mutex_unlock(&console_mutex);
}

size_t elog_ring_console_take(char *buf, size_t size, uint64_t *missed) {
    plat_mutex_lock(&console_mutex);
    *missed = console.missed;
    console.missed = 0;
    size_t copied = 0;
    if (console.attached.load(std::memory_order_relaxed)) {
        uint64_t at = console.at.load(std::memory_order_relaxed);
        uint64_t from = at;
        uint64_t limit = file.at.load(std::memory_order_acquire);
        while (at != limit) {
            uint64_t word = slot_at(at).load(std::memory_order_acquire);
            size_t len = state_of(word) == SLOT_COMMITTED ? len_of(word) : 0;
            if (copied + len > size) break;
            copy_run(buf + copied, run_at(text_of(at), len));
            copied += len;
            uint64_t next = after(at, word);
            passed(at, word, true);
            at = next;
        }
        move_console(from, at);
    }
    plat_mutex_unlock(&console_mutex);
    return copied;
}

uint64_t elog_ring_console_mark(void) { return console.mark.load(std::memory_order_acquire); }

/* ---- rewinding and memory ------------------------------------------------- */

// Everything in use lies between the slowest reader and the head, with the
// record claimed at the head, if any. The committed end is lowered first: a
// producer that claims at the head after the look here reads it after its
// claim (in the one total order of these accesses) and commits its part
// anew, under commit_mutex, once the memory has gone back. Memory beyond
// what is kept goes back only when all that is in use lies within the kept
// part.
static size_t claimed_at(uint64_t at) {
    if (!slot_committed(at)) return 0;
    uint64_t word = slot_at(at).load(std::memory_order_seq_cst);
    return is_record_at(word, at) ? len_of(word) : 0;
}

static void give_back_text(void) {
    if (ring.text.fixed) return;
    size_t kept = kept_committed();
    plat_mutex_lock(&commit_mutex);
    size_t end = ring.text.committed.load(std::memory_order_relaxed);
    if (end > kept) {
        ring.text.committed.store(kept, std::memory_order_seq_cst);
        uint64_t last = head.load(std::memory_order_seq_cst);
        uint64_t from = slowest_reader();
        if (offset_of(text_of(from)) + used_text(last, from) + claimed_at(last) <= kept) {
            plat_mem_release(ring.text.base + kept, end - kept);
        } else {
            ring.text.committed.store(end, std::memory_order_seq_cst);
        }
    }
    plat_mutex_unlock(&commit_mutex);
}

// The skip is claimed as any record is, so that a producer that claimed the
// head meanwhile keeps its place; both readers then pass it. Once the head
// has moved on, a producer may claim the skip's slot again before it is
// marked passed (the next lap starts in the same slot when the slots were
// at a lap's start), so it is marked only while it still holds the skip.
static void skip_to_next_lap(uint64_t end) {
    if (!commit_slot_for(end)) return;
    // As a producer's look: the word is the one at `end` only if the head
    // is still there after it was read.
    uint64_t word = slot_at(end).load(std::memory_order_seq_cst);
    if (is_record_at(word, end) || head.load(std::memory_order_seq_cst) != end) return;
    uint64_t skip = word_of(text_of(end), 0, SLOT_SKIP);
    skipping_from.store(end, std::memory_order_seq_cst);
    if (!slot_at(end).compare_exchange_strong(word, skip, std::memory_order_seq_cst)) {
        skipping_from.store(NO_PLACE, std::memory_order_release);
        return;
    }
    move_head_past(end, skip);
    uint64_t next = next_lap(end);
    move_file_to(next, text_of(next));
    if (console.attached.load(std::memory_order_relaxed)) {
        console.mark.store(file.mark.load(std::memory_order_relaxed), std::memory_order_release);
        console.at.store(next, std::memory_order_release);
    }
    slot_at(end).compare_exchange_strong(skip, word_of(text_of(end), 0, SLOT_CONSUMED), std::memory_order_release,
                                         std::memory_order_relaxed);
    skipping_from.store(NO_PLACE, std::memory_order_release);
}

// Whether a place is at the start of a lap of both rings.
static bool at_lap_start(uint64_t at) {
    return offset_of(text_of(at)) == 0 && (slot_of(at) & (ring.slot_count - 1)) == 0;
}

void elog_ring_rewind(void) {
    if (!ring_ready()) return;
    plat_mutex_lock(&console_mutex);
    uint64_t end = head.load(std::memory_order_seq_cst);
    bool drained = file.at.load(std::memory_order_relaxed) == end && file.text == text_of(end) &&
                   (!console.attached.load(std::memory_order_relaxed) ||
                    console.at.load(std::memory_order_relaxed) == end);
    if (drained && !at_lap_start(end)) skip_to_next_lap(end);
    plat_mutex_unlock(&console_mutex);
    if (drained) give_back_text();
}

bool elog_ring_may_give_back(void) {
    return !ring.text.fixed && ring.text.committed.load(std::memory_order_relaxed) > kept_committed() &&
           elog_async_is_empty();
}

size_t elog_ring_committed(void) { return ring.text.committed.load(std::memory_order_relaxed); }

// The child's one thread: the parent's records, and claims other threads
// were making, are the parent's. Every place moves to the next lap.
void elog_ring_reset(void) {
    if (!ring_ready()) return;
    plat_mutex_reinit(&commit_mutex);
    plat_mutex_reinit(&console_mutex);
    uint64_t next = next_lap(head.load(std::memory_order_relaxed));
    head.store(next, std::memory_order_relaxed);
    move_file_to(next, text_of(next));
    console.attached.store(false, std::memory_order_relaxed);
    console.at.store(next, std::memory_order_relaxed);
    console.missed = 0;
    file.unfinished_word = 0;
    skipping_from.store(NO_PLACE, std::memory_order_relaxed);
}

elog_async_ring_state elog_async_get_ring_state(void) {
    ring_ready();
    uint64_t end = head.load(std::memory_order_acquire);
    elog_async_ring_state state = {offset_of(text_of(end)), offset_of(file.text), elog_async_buf_used() == ring.capacity,
                                   elog_async_is_empty()};
    return state;
}
