// The ring of queued lines. Producers put under the output lock; the file
// writer reads the bytes in place and gives them up once they are in the
// file; the console stage copies its bytes out. The bytes held are those
// that either reader has still to read. Whenever neither has anything left,
// every position goes back to the ring's start, so that a host that logs at
// a steady pace keeps using the same few pages, and a burst is what reaches
// further into the reservation.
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
// Commits are made in steps of a sixteenth of the ring, at most this size,
// so that a burst commits rarely; after a drain an eighth of the ring, at
// most ELOG_RING_KEEP_COMMITTED, stays committed.
#define RING_COMMIT_STEP_MAX (1024u * 1024)
// Skipping the console frees at least this much at a time, so that a
// stalled console costs one skip per this many bytes, not one per line.
#define RING_CONSOLE_SKIP (256u * 1024)

static char static_ring[RING_STATIC_SIZE];
static char *ring_buf;
static size_t capacity;
// Bytes [0, committed_end) of the ring may be written.
static size_t committed_end;

static size_t put_pos;
static size_t take_pos;
static size_t file_queued;
static bool console_attached;
static size_t console_pos;
static size_t console_queued;
// Lines given up for the console since its last take.
static uint64_t console_missed;
// Nothing held, readable without the lock.
static std::atomic<bool> ring_empty{true};
// More is committed than a drained ring keeps: a drain has memory to give
// back. Readable without the lock.
static std::atomic<bool> beyond_kept;

int elog_ring_init(void) {
    if (ring_buf != nullptr) return 0;
    for (size_t size = ELOG_ASYNC_OUTPUT_BUF_SIZE; size >= RING_MIN_RESERVE; size /= 2) {
        void *at = plat_mem_reserve(size);
        if (at != nullptr) {
            ring_buf = static_cast<char *>(at);
            capacity = size;
            return 0;
        }
    }
    ring_buf = static_ring;
    capacity = sizeof static_ring;
    committed_end = capacity;
    return 0;
}

static bool ring_ready(void) { return ring_buf != nullptr || elog_ring_init() == 0; }

size_t elog_ring_capacity(void) {
    ring_ready();
    return capacity;
}

static size_t commit_step(void) {
    return capacity / 16 < RING_COMMIT_STEP_MAX ? capacity / 16 : RING_COMMIT_STEP_MAX;
}

static size_t kept_committed(void) {
    return capacity / 8 < ELOG_RING_KEEP_COMMITTED ? capacity / 8 : ELOG_RING_KEEP_COMMITTED;
}

static size_t held(void) {
    return console_attached && console_queued > file_queued ? console_queued : file_queued;
}

size_t elog_async_buf_used(void) { return held(); }

size_t elog_async_buf_space(void) { return elog_ring_capacity() - held(); }

bool elog_async_is_empty(void) { return ring_empty.load(std::memory_order_acquire); }

static size_t advance(size_t pos, size_t by) {
    size_t to_end = capacity - pos;
    return by < to_end ? pos + by : by - to_end;
}

// The `len` bytes from `pos`, as one part or two across the ring's end.
static elog_ring_run run_at(size_t pos, size_t len) {
    elog_ring_run run = {{ring_buf + pos, ring_buf}, {len, 0}, len};
    if (len > capacity - pos) {
        run.len[0] = capacity - pos;
        run.len[1] = len - run.len[0];
    }
    return run;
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

// The offset just past the first line feed at or after `from` in the run,
// or 0 when there is none.
static size_t end_of_line_from(const elog_ring_run &run, size_t from) {
    size_t base = 0;
    for (int i = 0; i < 2; i++) {
        if (from < base + run.len[i]) {
            size_t start = from > base ? from - base : 0;
            const void *feed = memchr(run.part[i] + start, '\n', run.len[i] - start);
            if (feed != nullptr) return base + static_cast<size_t>(static_cast<const char *>(feed) - run.part[i]) + 1;
        }
        base += run.len[i];
    }
    return 0;
}

// The offset just past the last line feed in the run, or 0 when there is none.
static size_t end_of_last_line(const elog_ring_run &run) {
    for (int i = 1; i >= 0; i--) {
        const char *part = run.part[i];
        for (size_t n = run.len[i]; n > 0; n--) {
            if (part[n - 1] == '\n') return (i == 1 ? run.len[0] : 0) + n;
        }
    }
    return 0;
}

// At most `bound` of `queued` bytes from `pos`, cut after the last line feed
// within the bound when the bound cuts.
static elog_ring_run bounded_run(size_t pos, size_t queued, size_t bound) {
    if (queued <= bound) return run_at(pos, queued);
    elog_ring_run run = run_at(pos, bound);
    size_t whole = end_of_last_line(run);
    return whole != 0 ? run_at(pos, whole) : run;
}

static void copy_run(char *to, const elog_ring_run &run) {
    memcpy(to, run.part[0], run.len[0]);
    if (run.len[1] != 0) memcpy(to + run.len[0], run.part[1], run.len[1]);
}

// Nothing held: every position goes back to the start.
static void rewind_when_drained(void) {
    if (file_queued != 0 || console_queued != 0) return;
    put_pos = 0;
    take_pos = 0;
    console_pos = 0;
    ring_empty.store(true, std::memory_order_release);
}

// Gives up the console's oldest lines that the file already has, at least
// `short_by` bytes of them (and RING_CONSOLE_SKIP when there are that many),
// ending at a line's end, and counts them.
static void skip_console(size_t short_by) {
    if (!console_attached || console_queued <= file_queued) return;
    size_t own = console_queued - file_queued;
    size_t want = short_by > RING_CONSOLE_SKIP ? short_by : RING_CONSOLE_SKIP;
    elog_ring_run lag = run_at(console_pos, own);
    size_t skip = want >= own ? own : end_of_line_from(lag, want - 1);
    if (skip == 0) skip = own;
    console_missed += count_feeds(run_at(console_pos, skip));
    console_pos = advance(console_pos, skip);
    console_queued -= skip;
}

// Commits the part of the ring that a put of `size` bytes writes.
static bool commit_for(size_t size) {
    size_t need = size <= capacity - put_pos ? put_pos + size : capacity;
    if (need <= committed_end) return true;
    size_t step = commit_step();
    size_t end = (need + step - 1) / step * step;
    if (end > capacity) end = capacity;
    if (!plat_mem_commit(ring_buf + committed_end, end - committed_end)) return false;
    committed_end = end;
    if (end > kept_committed()) beyond_kept.store(true, std::memory_order_relaxed);
    return true;
}

// A line that does not fit the free space is not queued at all: a cut line
// would lose its line feed and run into the next one.
size_t elog_async_put_log(const char *log, size_t size) {
    if (size == 0 || !ring_ready()) return 0;
    if (size > capacity - held()) skip_console(size - (capacity - held()));
    if (size > capacity - held() || !commit_for(size)) return 0;
    elog_ring_run room = run_at(put_pos, size);
    memcpy(const_cast<char *>(room.part[0]), log, room.len[0]);
    if (room.len[1] != 0) memcpy(const_cast<char *>(room.part[1]), log + room.len[0], room.len[1]);
    put_pos = advance(put_pos, size);
    file_queued += size;
    if (console_attached) console_queued += size;
    ring_empty.store(false, std::memory_order_relaxed);
    return size;
}

size_t elog_ring_peek(size_t bound, elog_ring_run *run) {
    if (!ring_ready()) return 0;
    *run = bounded_run(take_pos, file_queued, bound);
    return run->size;
}

void elog_ring_consume(size_t size) {
    take_pos = advance(take_pos, size);
    file_queued -= size;
    rewind_when_drained();
}

// The queued bytes up to and including the first line feed, at most `size`;
// a line feed in the ring's last byte does not end the take, which goes on
// from the ring's start, as a copy that reaches the end does.
size_t elog_async_get_line_log(char *log, size_t size) {
    elog_output_lock();
    size_t taken = 0;
    if (size != 0 && ring_ready() && file_queued != 0) {
        elog_ring_run run = run_at(take_pos, size < file_queued ? size : file_queued);
        taken = elog_cpyln(log, run.part[0], run.len[0]);
        if (taken == run.len[0]) taken += elog_cpyln(log + taken, run.part[1], run.len[1]);
        elog_ring_consume(taken);
    }
    elog_output_unlock();
    return taken;
}

void elog_ring_console_attach(bool attached) {
    console_attached = attached;
    console_pos = take_pos;
    console_queued = attached ? file_queued : 0;
}

size_t elog_ring_console_take(char *buf, size_t size, uint64_t *missed) {
    *missed = console_missed;
    console_missed = 0;
    if (!console_attached || console_queued == 0) return 0;
    elog_ring_run run = bounded_run(console_pos, console_queued, size);
    copy_run(buf, run);
    console_pos = advance(console_pos, run.size);
    console_queued -= run.size;
    rewind_when_drained();
    return run.size;
}

size_t elog_ring_console_queued(void) { return console_queued; }

void elog_ring_give_back(void) {
    size_t kept = kept_committed();
    if (!ring_empty.load(std::memory_order_relaxed) || committed_end <= kept) return;
    plat_mem_release(ring_buf + kept, committed_end - kept);
    committed_end = kept;
    beyond_kept.store(false, std::memory_order_relaxed);
}

bool elog_ring_may_give_back(void) {
    return beyond_kept.load(std::memory_order_relaxed) && ring_empty.load(std::memory_order_acquire);
}

size_t elog_ring_committed(void) { return committed_end; }

void elog_ring_reset(void) {
    file_queued = 0;
    console_queued = 0;
    console_missed = 0;
    console_attached = false;
    rewind_when_drained();
}

size_t elog_ring_file_space(void) { return elog_ring_capacity() - file_queued; }

elog_async_ring_state elog_async_get_ring_state(void) {
    ring_ready();
    elog_output_lock();
    elog_async_ring_state state = {put_pos, take_pos, held() == capacity, elog_async_is_empty()};
    elog_output_unlock();
    return state;
}
