// Asynchronous output. Producers copy finished lines into the ring under the
// output lock and post the semaphore once they have released it; the worker
// takes them out line by line and writes them to the port outside the lock.
#include "elog_async.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_port.h"
#include "elog_utils.h"
#include "platform/platform.h"

static plat_semaphore async_sem;
static bool async_init_ok;
// False until the worker runs: output stays synchronous without one, so no
// line waits in a ring that nobody drains.
static std::atomic<bool> worker_running;
static std::atomic<bool> async_enabled;

static char ring_buf[ELOG_ASYNC_OUTPUT_BUF_SIZE];
static size_t put_pos;
static size_t take_pos;
static bool ring_full;
static std::atomic<bool> ring_empty{true};
// A piece the worker has taken but not yet written out.
static std::atomic<bool> piece_in_flight;

static char worker_buf[ELOG_ASYNC_TAKE_SIZE];

size_t elog_async_buf_used(void) {
    if (put_pos > take_pos) return put_pos - take_pos;
    if (!ring_full && !ring_empty.load(std::memory_order_relaxed)) {
        return put_pos - take_pos + ELOG_ASYNC_OUTPUT_BUF_SIZE;
    }
    return ring_full ? ELOG_ASYNC_OUTPUT_BUF_SIZE : 0;
}

size_t elog_async_buf_space(void) { return ELOG_ASYNC_OUTPUT_BUF_SIZE - elog_async_buf_used(); }

// Queues at most `space` bytes, the free space the caller has just read.
static size_t put_within(const char *log, size_t size, size_t space) {
    if (size == 0 || space == 0) return 0;
    if (size >= space) {
        size = space;
        ring_full = true;
    }
    // The line lies outside the ring, so the copies never overlap.
    if (put_pos + size < ELOG_ASYNC_OUTPUT_BUF_SIZE) {
        memcpy(ring_buf + put_pos, log, size);
        put_pos += size;
    } else {
        size_t tail = ELOG_ASYNC_OUTPUT_BUF_SIZE - put_pos;
        memcpy(ring_buf + put_pos, log, tail);
        memcpy(ring_buf, log + tail, size - tail);
        put_pos = put_pos + size - ELOG_ASYNC_OUTPUT_BUF_SIZE;
    }
    ring_empty.store(false, std::memory_order_relaxed);
    return size;
}

// Queues at most the free space; the caller holds the output lock.
size_t elog_async_put_log(const char *log, size_t size) {
    return put_within(log, size, elog_async_buf_space());
}

// Takes the queued bytes up to and including the first line feed, at most
// `size` of them; a line split across the ring's end comes back whole.
static size_t take_line(char *log, size_t size, size_t used) {
    size_t allowance = size < used ? size : used;
    if (take_pos + allowance < ELOG_ASYNC_OUTPUT_BUF_SIZE) {
        size_t taken = elog_cpyln(log, ring_buf + take_pos, allowance);
        take_pos += taken;
        return taken;
    }
    size_t tail = ELOG_ASYNC_OUTPUT_BUF_SIZE - take_pos;
    size_t taken = elog_cpyln(log, ring_buf + take_pos, tail);
    if (taken == tail) {
        taken += elog_cpyln(log + taken, ring_buf, allowance - taken);
        take_pos = take_pos + taken - ELOG_ASYNC_OUTPUT_BUF_SIZE;
    } else {
        take_pos += taken;
    }
    return taken;
}

// The take proper; the caller holds the output lock.
static size_t take_locked(char *log, size_t size) {
    size_t used = elog_async_buf_used();
    if (used == 0 || size == 0) return 0;
    size_t taken = take_line(log, size, used);
    if (taken == used) ring_empty.store(true, std::memory_order_release);
    if (taken != 0) ring_full = false;
    return taken;
}

size_t elog_async_get_line_log(char *log, size_t size) {
    elog_output_lock();
    size_t taken = take_locked(log, size);
    elog_output_unlock();
    return taken;
}

// Drained: nothing queued, and the last piece taken has been written out, so
// a host that waited may end the process without losing a line.
bool elog_async_is_empty(void) {
    return ring_empty.load(std::memory_order_acquire) &&
           !piece_in_flight.load(std::memory_order_acquire);
}

// A line is queued only when it fits whole; otherwise it is dropped whole
// rather than cut, which would run it into the next line.
void elog_async_output(uint8_t level, const char *log, size_t size) {
    (void)level;
    if (!async_enabled.load(std::memory_order_relaxed)) {
        elog_port_output(log, size);
        return;
    }
    size_t space = elog_async_buf_space();
    if (size > space) return;
    // The worker is woken once the caller has let go of the output lock,
    // which its first take needs.
    if (put_within(log, size, space) != 0) elog_output_notice_after_unlock();
}

// Acquire: a host thread that sees the worker running also sees the
// semaphore it waits on fully made.
void elog_async_output_notice(void) {
    if (worker_running.load(std::memory_order_acquire)) plat_semaphore_post(&async_sem);
}

// The worker's take. A piece counts as in flight from before the ring can
// look drained until the worker has written it; a wake-up that finds nothing
// queued marks nothing, so it never makes the ring look busy.
static size_t take_piece(void) {
    elog_output_lock();
    if (elog_async_buf_used() != 0) piece_in_flight.store(true, std::memory_order_relaxed);
    size_t taken = take_locked(worker_buf, ELOG_ASYNC_TAKE_SIZE);
    elog_output_unlock();
    return taken;
}

void *elog_async_output_thread(void *arg) {
    (void)arg;
    for (;;) {
        plat_semaphore_wait(&async_sem);
        for (size_t taken; (taken = take_piece()) != 0;) {
            elog_port_output(worker_buf, taken);
            piece_in_flight.store(false, std::memory_order_release);
        }
    }
    return nullptr;
}

void elog_async_enabled(bool enabled) {
    async_enabled.store(enabled && worker_running.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
}

int elog_async_init(void) {
    if (async_init_ok) return 0;
    bool running = plat_semaphore_init(&async_sem) == 0 &&
                   plat_thread_start_detached(elog_async_output_thread, nullptr) == 0;
    worker_running.store(running, std::memory_order_release);
    async_init_ok = true;
    return 0;
}

elog_async_ring_state elog_async_get_ring_state(void) {
    elog_output_lock();
    elog_async_ring_state state = {put_pos, take_pos, ring_full,
                                   ring_empty.load(std::memory_order_relaxed)};
    elog_output_unlock();
    return state;
}
