// Asynchronous output. Producers copy finished lines into the ring under the
// output lock; the writer takes them out piece by piece, writes each to the
// file and the console outside the lock, and forces the file to storage once
// per batch. Once woken, the writer keeps looking at the ring for a while
// before it sleeps again, and only a sleeping writer is posted: a producer
// whose line finds it awake makes no system call.
#include "elog_async.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_port.h"
#include "elog_utils.h"
#include "platform/platform.h"
#include "plugins/file/elog_file.h"

#define END_POLL_MS 10
// How long the writer keeps looking at an empty ring, once a millisecond,
// before it sleeps on the semaphore.
#define WRITER_POLL_MS 50

static plat_semaphore async_sem;
static bool async_init_ok;
// False until the writer runs, and in a forked child: output stays
// synchronous without one, so no line waits in a ring that nobody drains.
static std::atomic<bool> worker_running;
static plat_thread worker;
static std::atomic<bool> async_enabled;
// Set by the writer under the output lock when it goes to sleep on the
// semaphore, and taken by the first producer that queues a line after it
// (under the lock too): that producer posts it. The writer starts asleep.
static std::atomic<bool> writer_asleep{true};
// Held by whoever takes pieces and writes them to the file, the writer or a
// process end that writes the rest itself, so the file gets them in the
// ring's order. Never held across a console write.
static plat_mutex write_mutex = PLAT_MUTEX_INITIALIZER;

static char ring_buf[ELOG_ASYNC_OUTPUT_BUF_SIZE];
static size_t put_pos;
static size_t take_pos;
static bool ring_full;
static std::atomic<bool> ring_empty{true};

// Bytes since start-up: queued by puts and taken by takes (both under the
// output lock), and written: taken, in the file and forced to storage
// (under write_mutex). Atomic for the waiters that read them without a lock.
static std::atomic<uint64_t> queued_bytes;
static std::atomic<uint64_t> taken_bytes;
static std::atomic<uint64_t> written_bytes;
// Bytes taken and handed to the file (under write_mutex): behind the taken
// bytes only while a piece is on its way to the file.
static std::atomic<uint64_t> filed_bytes;
// Lines dropped for want of room since the last notice; under the output lock.
static uint64_t dropped_lines;

static char worker_buf[ELOG_ASYNC_TAKE_SIZE];
static char end_buf[ELOG_ASYNC_TAKE_SIZE];

size_t elog_async_buf_used(void) {
    if (put_pos > take_pos) return put_pos - take_pos;
    if (!ring_full && !ring_empty.load(std::memory_order_relaxed)) {
        return put_pos - take_pos + ELOG_ASYNC_OUTPUT_BUF_SIZE;
    }
    return ring_full ? ELOG_ASYNC_OUTPUT_BUF_SIZE : 0;
}

size_t elog_async_buf_space(void) { return ELOG_ASYNC_OUTPUT_BUF_SIZE - elog_async_buf_used(); }

// A line that does not fit the free space is not queued at all: a cut line
// would lose its line feed and run into the next one.
size_t elog_async_put_log(const char *log, size_t size) {
    size_t space = elog_async_buf_space();
    if (size == 0 || size > space) return 0;
    if (size == space) ring_full = true;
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
    queued_bytes.store(queued_bytes.load(std::memory_order_relaxed) + size,
                       std::memory_order_release);
    return size;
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

// The take proper, under the output lock, or with no other thread left.
static size_t take_locked(char *log, size_t size) {
    size_t used = elog_async_buf_used();
    if (used == 0 || size == 0) return 0;
    size_t taken = take_line(log, size, used);
    if (taken == used) ring_empty.store(true, std::memory_order_release);
    if (taken != 0) ring_full = false;
    taken_bytes.store(taken_bytes.load(std::memory_order_relaxed) + taken,
                      std::memory_order_relaxed);
    return taken;
}

size_t elog_async_get_line_log(char *log, size_t size) {
    elog_output_lock();
    size_t taken = take_locked(log, size);
    elog_output_unlock();
    return taken;
}

bool elog_async_is_empty(void) { return ring_empty.load(std::memory_order_acquire); }

uint64_t elog_async_queued_mark(void) { return queued_bytes.load(std::memory_order_acquire); }

bool elog_async_written_to(uint64_t mark) {
    return written_bytes.load(std::memory_order_acquire) >= mark;
}

uint64_t elog_async_dropped_untold(void) { return dropped_lines; }

// Queues the notice of the lines dropped so far when it fits with `room`
// bytes still free behind it (those of the line that follows it), so that
// the notice stands where the lines are missing. The caller holds the
// output lock.
static bool put_drop_notice(size_t room) {
    if (dropped_lines == 0 || room > elog_async_buf_space()) return false;
    size_t notice_size = 0;
    const char *notice = elog_drop_notice(dropped_lines, &notice_size);
    if (notice_size + room > elog_async_buf_space()) return false;
    elog_async_put_log(notice, notice_size);
    dropped_lines = 0;
    return true;
}

// Whether the writer sleeps, for a producer that has just queued a line:
// only the first one after the writer fell asleep posts it. Under the output
// lock.
static bool take_writer_asleep(void) {
    if (!writer_asleep.load(std::memory_order_relaxed)) return false;
    writer_asleep.store(false, std::memory_order_relaxed);
    return true;
}

// Lines dropped at the end of a burst have no line after them to carry their
// notice: the writer tells them once it has emptied the ring, and a waiter
// before it takes its mark.
static bool tell_dropped_locked(void) {
    elog_output_lock();
    bool told = async_enabled.load(std::memory_order_relaxed) && put_drop_notice(0);
    bool wake = told && take_writer_asleep();
    elog_output_unlock();
    if (wake) elog_async_output_notice();
    return told;
}

void elog_async_tell_dropped(void) {
    if (worker_running.load(std::memory_order_acquire)) tell_dropped_locked();
}

// A line that finds no room is dropped whole and counted; the next line that
// is queued comes after a notice of the count.
bool elog_async_output(uint8_t level, const char *log, size_t size) {
    (void)level;
    if (!async_enabled.load(std::memory_order_relaxed)) {
        elog_port_output(log, size);
        return false;
    }
    if (size == 0) return false;
    if ((dropped_lines != 0 && !put_drop_notice(size)) || elog_async_put_log(log, size) == 0) {
        dropped_lines++;
        return false;
    }
    return take_writer_asleep();
}

// Acquire: a host thread that sees the writer running also sees the
// semaphore it waits on fully made.
void elog_async_output_notice(void) {
    if (worker_running.load(std::memory_order_acquire)) plat_semaphore_post(&async_sem);
}

/* ---- writing ------------------------------------------------------------- */

static void file_piece(const char *buf, size_t size) {
    elog_port_output_file(buf, size);
    filed_bytes.store(filed_bytes.load(std::memory_order_relaxed) + size, std::memory_order_release);
}

// Takes one piece into `buf` and writes it to the file.
static size_t file_one_piece(char *buf) {
    plat_mutex_lock(&write_mutex);
    size_t taken = elog_async_get_line_log(buf, ELOG_ASYNC_TAKE_SIZE);
    if (taken != 0) file_piece(buf, taken);
    plat_mutex_unlock(&write_mutex);
    return taken;
}

// Forces the file to storage. Every piece taken so far is in it (takes and
// file writes go together under write_mutex, which the caller holds), so all
// of them count as written.
static void force_taken_pieces(void) {
    uint64_t taken = taken_bytes.load(std::memory_order_relaxed);
    elog_port_output_sync();
    written_bytes.store(taken, std::memory_order_release);
}

static void sync_written(void) {
    plat_mutex_lock(&write_mutex);
    force_taken_pieces();
    plat_mutex_unlock(&write_mutex);
}

// The next piece, in the file; an empty ring first gets the notice of any
// lines dropped since the last one.
static size_t next_piece(void) {
    size_t taken = file_one_piece(worker_buf);
    if (taken == 0 && tell_dropped_locked()) taken = file_one_piece(worker_buf);
    return taken;
}

// One batch: pieces until the ring is empty or the batch has reached its
// bound, then one forced write. True when the bound ended it.
static bool write_batch(void) {
    size_t batch = 0;
    for (size_t taken; batch < ELOG_ASYNC_BATCH_SIZE && (taken = next_piece()) != 0;) {
        elog_port_output_console(worker_buf, taken);
        batch += taken;
    }
    if (batch != 0) sync_written();
    return batch >= ELOG_ASYNC_BATCH_SIZE;
}

static void write_queued(void) {
    while (write_batch()) {
    }
}

// Writes what is queued, then looks at the ring once a millisecond and
// writes what comes, until it has stayed empty for WRITER_POLL_MS. The look
// takes no lock: an empty ring has told its dropped lines (lines are dropped
// only from a full one, and the last take of a batch tells them).
static void write_until_idle(void) {
    write_queued();
    for (int idle_ms = 0; idle_ms < WRITER_POLL_MS;) {
        if (elog_async_is_empty()) {
            plat_sleep_ms(1);
            idle_ms++;
        } else {
            write_queued();
            idle_ms = 0;
        }
    }
}

// Decided under the output lock, which producers hold from their put to
// their look at writer_asleep: a line is either queued before this look, and
// the writer stays awake for it, or finds the writer asleep and posts it.
static bool fall_asleep_if_idle(void) {
    elog_output_lock();
    bool idle = elog_async_buf_used() == 0 && dropped_lines == 0;
    if (idle) writer_asleep.store(true, std::memory_order_relaxed);
    elog_output_unlock();
    return idle;
}

void *elog_async_output_thread(void *arg) {
    (void)arg;
    for (;;) {
        plat_semaphore_wait(&async_sem);
        // A flush or the process end may have posted it before any producer.
        writer_asleep.store(false, std::memory_order_relaxed);
        do {
            write_until_idle();
        } while (!fall_asleep_if_idle());
    }
    return nullptr;
}

#define END_LOCK_TRIES 100

// The rest of the ring, to the file alone, past the output lock and the file
// sink's: the threads that could hold them are gone, or going (Wine ends
// them while the process detach already runs). write_mutex is waited for
// briefly, so that a writer not yet ended finishes its piece first, and
// taken when free, so that it takes no further one.
static void write_rest_directly(void) {
    bool held = false;
    for (int tries = 0; tries < END_LOCK_TRIES && !(held = plat_mutex_trylock(&write_mutex)); tries++) {
        plat_sleep_ms(1);
    }
    // A writer ended between its take and the end of its file write leaves
    // its piece in its buffer, written or not: a thread is mostly ended as
    // its write returns, the bytes in the file.
    uint64_t unfiled = taken_bytes.load(std::memory_order_relaxed) - filed_bytes.load(std::memory_order_acquire);
    if (unfiled != 0 && unfiled <= sizeof worker_buf &&
        !elog_port_output_file_ends_with(worker_buf, static_cast<size_t>(unfiled))) {
        elog_port_output_file_direct(worker_buf, static_cast<size_t>(unfiled));
    }
    for (size_t taken; (taken = take_locked(end_buf, sizeof end_buf)) != 0;) {
        elog_port_output_file_direct(end_buf, taken);
    }
    filed_bytes.store(taken_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    elog_port_output_sync_direct();
    written_bytes.store(taken_bytes.load(std::memory_order_relaxed), std::memory_order_release);
    if (held) plat_mutex_unlock(&write_mutex);
}

// Everything queued up to `mark`, to the file alone: the console is what
// keeps the writer from it. The caller holds write_mutex.
static void write_to_file_up_to(uint64_t mark) {
    while (taken_bytes.load(std::memory_order_relaxed) < mark) {
        size_t taken = elog_async_get_line_log(end_buf, sizeof end_buf);
        if (taken == 0) break;
        file_piece(end_buf, taken);
    }
    force_taken_pieces();
}

bool elog_async_write_without_writer(void) {
    if (!worker_running.load(std::memory_order_acquire)) return true;
    if (!plat_thread_ended(&worker)) return false;
    write_rest_directly();
    return true;
}

// The writer gets a bounded time to write what was queued before the end;
// what it has not written by then (stuck on a blocked console, say) is
// written to the file from here, unless the writer is inside a file write.
static void at_process_end(bool others_gone) {
    if (!worker_running.load(std::memory_order_acquire)) return;
    if (others_gone || plat_thread_ended(&worker)) {
        write_rest_directly();
        return;
    }
    uint64_t mark = elog_async_queued_mark();
    plat_semaphore_post(&async_sem);
    for (int waited = 0; waited < ELOG_ASYNC_END_WAIT_MS; waited += END_POLL_MS) {
        if (elog_async_written_to(mark)) return;
        plat_sleep_ms(END_POLL_MS);
    }
    if (!plat_mutex_trylock(&write_mutex)) return;
    write_to_file_up_to(mark);
    plat_mutex_unlock(&write_mutex);
}

/* ---- fork ----------------------------------------------------------------- */

// The fork finds the writer and the ring between two steps: every lock that
// guards them is held across it, in the writer's order. The file sink sees
// to its own lock in the child.
static void before_fork(void) {
    plat_mutex_lock(&write_mutex);
    elog_port_output_lock();
}

static void after_fork_in_parent(void) {
    elog_port_output_unlock();
    plat_mutex_unlock(&write_mutex);
}

// The child's one thread is the one that took the locks. The parent's lines
// are the parent's to write; the child has no writer and writes its own
// lines synchronously.
static void after_fork_in_child(void) {
    put_pos = 0;
    take_pos = 0;
    ring_full = false;
    ring_empty.store(true, std::memory_order_relaxed);
    uint64_t queued = queued_bytes.load(std::memory_order_relaxed);
    taken_bytes.store(queued, std::memory_order_relaxed);
    filed_bytes.store(queued, std::memory_order_relaxed);
    written_bytes.store(queued, std::memory_order_relaxed);
    dropped_lines = 0;
    writer_asleep.store(false, std::memory_order_relaxed);
    worker_running.store(false, std::memory_order_relaxed);
    async_enabled.store(false, std::memory_order_relaxed);
    after_fork_in_parent();
}

/* ---- start-up ------------------------------------------------------------- */

void elog_async_enabled(bool enabled) {
    async_enabled.store(enabled && worker_running.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
}

int elog_async_init(void) {
    if (async_init_ok) return 0;
    bool running = plat_semaphore_init(&async_sem) == 0 &&
                   plat_thread_start_detached(elog_async_output_thread, nullptr, &worker) == 0;
    worker_running.store(running, std::memory_order_release);
    if (running) {
        plat_at_fork(before_fork, after_fork_in_parent, after_fork_in_child);
        plat_at_process_end(at_process_end);
    }
    async_init_ok = true;
    return 0;
}

bool elog_async_writer_sleeps(void) { return writer_asleep.load(std::memory_order_relaxed); }

elog_async_ring_state elog_async_get_ring_state(void) {
    elog_output_lock();
    elog_async_ring_state state = {put_pos, take_pos, ring_full,
                                   ring_empty.load(std::memory_order_relaxed)};
    elog_output_unlock();
    return state;
}
