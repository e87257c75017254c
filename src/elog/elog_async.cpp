// Asynchronous output: the dispatch of finished lines into the ring, the
// writer thread that takes them out in runs and writes each run to the file
// with one call per part, the waits' marks and the notices of lost lines.
//
// Locks, in the order they are taken (a thread that holds one takes only
// those below it):
//
// | lock | module | guards | held across I/O | fork | signal handler |
// |---|---|---|---|---|---|
// | start-up mutex | VQLOGAPI | one start-up at a time | the file's open at start-up | taken by the prepare hook, so no child inherits a start-up half made | never taken |
// | write_mutex | here | the writer's take, file write and consume of a run, and the force | file writes and the force to storage | never taken: made anew in the child | never taken |
// | output lock | port | the ring and its positions, the drop counts, the time stamp's buffer, the tag level table | only while output is synchronous (before the writer runs, in a forked child, after the process end) | taken by the prepare hook and let go in parent and child | never taken by a record made while its thread is inside the output path: that record is dropped and counted |
// | file sink lock | file sink | the sink's file and rotation | file writes, renames, the force | the sink's own hooks | never taken |
//
// The console stage takes the output lock alone, to copy its lines out; it
// writes the console outside every lock, so a stalled console holds up
// nothing but itself. A forked child has one thread and no writer: its
// records are written synchronously. At process end (elog_end) the writer is
// given time while it makes progress, then the rest is written from the
// ending thread, the count of lost lines last, and output turns synchronous
// for whatever comes after.
#include "elog_async.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_console.h"
#include "elog_end.h"
#include "elog_port.h"
#include "platform/platform.h"

// The writer looks at the ring this often while the host logs, and this
// much more rarely once the host has been quiet for WRITER_ACTIVE_MS: a line
// reaches the file within about 5 ms while the host logs at least once a
// second, within 50 ms otherwise, and an idle writer wakes 20 times a second.
#define WRITER_POLL_ACTIVE_MS 5
#define WRITER_POLL_IDLE_MS 50
#define WRITER_ACTIVE_MS 1500
#define END_POLL_MS 5
// Once lines have been dropped, lines are queued again only when this much
// of the ring is free, so that a notice tells many lost lines, not one.
#define RESUME_ROOM_MAX (256u * 1024)

static plat_semaphore async_sem;
static bool async_init_ok;
// False until the writer is made, and in a forked child: output stays
// synchronous without one, so no line waits in a ring that nobody drains.
static std::atomic<bool> worker_running;
static plat_thread worker;
static std::atomic<bool> async_enabled;
// Set at process end, once the rest is in the file: later lines are written
// synchronously, to the file alone.
static std::atomic<bool> process_ended;
static plat_mutex write_mutex = PLAT_MUTEX_INITIALIZER;

// Bytes since start-up: queued by puts (under the output lock); taken: in
// the file, consumed from the ring (under both locks); written: taken and
// forced to storage (under write_mutex). Atomic for the waiters that read
// them without a lock.
static std::atomic<uint64_t> queued_bytes;
static std::atomic<uint64_t> taken_bytes;
static std::atomic<uint64_t> written_bytes;
// The run on its way to the file (under write_mutex): a process detach that
// finds it set knows the writer was ended inside that write.
static std::atomic<size_t> run_in_flight;
// Lines dropped for want of room since the last notice (output lock), and
// records dropped by the re-entry rule (any thread, a signal handler's too).
static std::atomic<uint64_t> dropped_lines;
static std::atomic<uint64_t> reentry_dropped;

// The writer's pace, its own.
static uint64_t seen_queued;
static uint64_t last_activity_ms;

uint64_t elog_async_queued_mark(void) { return queued_bytes.load(std::memory_order_acquire); }

bool elog_async_written_to(uint64_t mark) {
    return written_bytes.load(std::memory_order_acquire) >= mark;
}

uint64_t elog_async_written_mark(void) { return written_bytes.load(std::memory_order_acquire); }

uint64_t elog_async_dropped_untold(void) {
    return dropped_lines + reentry_dropped.load(std::memory_order_relaxed);
}

void elog_async_count_reentry_drop(void) { reentry_dropped.fetch_add(1, std::memory_order_relaxed); }

/* ---- dispatch -------------------------------------------------------------- */

static size_t queue_bytes(const char *log, size_t size) {
    size_t queued = elog_async_put_log(log, size);
    if (queued != 0) {
        queued_bytes.store(queued_bytes.load(std::memory_order_relaxed) + queued,
                           std::memory_order_release);
    }
    return queued;
}

static const char *drop_reason(uint64_t full, uint64_t reentered) {
    if (reentered == 0) return "lines dropped (output queue full)";
    if (full == 0) return "lines dropped (made by a signal handler inside the library's output)";
    return "lines dropped (output queue full, or made by a signal handler inside the library's output)";
}

static size_t resume_room(void) {
    size_t room = elog_ring_capacity() / 16;
    return room < RESUME_ROOM_MAX ? room : RESUME_ROOM_MAX;
}

// The room a put may count on: a host's line may have the console's oldest
// lines skipped for it, a notice on its own may not.
static size_t room_for(bool for_line) {
    return for_line ? elog_ring_file_space() : elog_async_buf_space();
}

// Queues the notice of the lines lost so far when it fits with `room` bytes
// still free behind it (those of the host's line that follows it, if any),
// so that the notice stands where the lines are missing. The caller holds
// the output lock.
static bool put_drop_notice(size_t room, const elog_stamp *time, bool for_line) {
    uint64_t reentered = reentry_dropped.load(std::memory_order_relaxed);
    if (dropped_lines == 0 && reentered == 0) return true;
    if (dropped_lines != 0) room += resume_room();
    if (room > room_for(for_line)) return false;
    elog_stamp now = time != nullptr ? *time : elog_port_time_stamp();
    size_t notice_size = 0;
    const char *notice = elog_drop_notice(dropped_lines + reentered,
                                          drop_reason(dropped_lines, reentered), now, &notice_size);
    if (notice_size + room > room_for(for_line)) return false;
    queue_bytes(notice, notice_size);
    dropped_lines = 0;
    reentry_dropped.fetch_sub(reentered, std::memory_order_relaxed);
    return true;
}

// Lines lost at the end of a burst have no line after them to carry their
// notice: the writer tells them once it has emptied the ring, and a waiter
// before it takes its mark.
static bool tell_dropped_locked(void) {
    elog_output_lock();
    bool due = elog_async_dropped_untold() != 0;
    bool told = due && async_enabled.load(std::memory_order_relaxed) && put_drop_notice(0, nullptr, false);
    elog_output_unlock();
    return told;
}

void elog_async_tell_dropped(void) {
    if (worker_running.load(std::memory_order_acquire)) tell_dropped_locked();
}

// Synchronous output: the port's, or after the process end the file alone,
// which a console that blocks cannot hold up; once the system has ended the
// other threads, past the file sink's lock, which one of them may hold.
static void write_synchronously(const char *log, size_t size) {
    if (!process_ended.load(std::memory_order_acquire)) {
        elog_port_output(log, size);
    } else if (plat_others_gone()) {
        elog_port_output_file_direct(log, size);
        elog_port_output_sync_direct();
    } else {
        elog_port_output_file(log, size);
        elog_port_output_sync();
    }
}

// Synchronous output drops no line for want of room; records dropped by the
// re-entry rule are told before the next line all the same.
static void write_reentry_notice_synchronously(const elog_stamp *time) {
    uint64_t reentered = reentry_dropped.load(std::memory_order_relaxed);
    if (reentered == 0) return;
    size_t size = 0;
    const char *notice = elog_drop_notice(reentered, drop_reason(0, reentered),
                                          time != nullptr ? *time : elog_port_time_stamp(), &size);
    write_synchronously(notice, size);
    reentry_dropped.fetch_sub(reentered, std::memory_order_relaxed);
}

bool elog_async_output(uint8_t level, const char *log, size_t size) {
    return elog_async_output_at(level, log, size, nullptr);
}

// A line that finds no room is dropped whole and counted; the next line that
// is queued comes after a notice of the count. An ordinary record makes no
// system call: the writer looks at the ring on its own.
bool elog_async_output_at(uint8_t level, const char *log, size_t size, const elog_stamp *time) {
    if (!async_enabled.load(std::memory_order_relaxed)) {
        write_reentry_notice_synchronously(time);
        write_synchronously(log, size);
        return false;
    }
    if (size == 0) return false;
    if (!put_drop_notice(size, time, true) || queue_bytes(log, size) == 0) {
        dropped_lines++;
        return false;
    }
    return level <= ELOG_LVL_ERROR;
}

// Acquire: a host thread that sees the writer running also sees the
// semaphore it waits on fully made.
void elog_async_output_notice(void) {
    if (worker_running.load(std::memory_order_acquire)) plat_semaphore_post(&async_sem);
}

/* ---- writing ------------------------------------------------------------- */

static void file_run(const elog_ring_run &run) {
    run_in_flight.store(run.size, std::memory_order_release);
    elog_port_output_file(run.part[0], run.len[0]);
    if (run.len[1] != 0) elog_port_output_file(run.part[1], run.len[1]);
    run_in_flight.store(0, std::memory_order_release);
}

// Forces the file to storage. Every run taken so far is in it (the caller
// holds write_mutex), so all of them count as written.
static void force_taken(void) {
    uint64_t taken = taken_bytes.load(std::memory_order_relaxed);
    elog_port_output_sync();
    written_bytes.store(taken, std::memory_order_release);
}

// The next run, in the file. The caller holds write_mutex.
static size_t file_next_run(void) {
    elog_ring_run run;
    elog_output_lock();
    size_t size = elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run);
    elog_output_unlock();
    if (size == 0) return 0;
    file_run(run);
    elog_output_lock();
    elog_ring_consume(size);
    taken_bytes.store(taken_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    elog_output_unlock();
    elog_console_notice();
    return size;
}

// Everything queued, in runs, forced to storage after every
// ELOG_ASYNC_BATCH_SIZE bytes and at the end. The notice of lost lines is
// queued once, when the ring is first found empty: records lost meanwhile
// wait for the next round.
static void write_queued_locked(void) {
    size_t batch = 0;
    bool told = false;
    for (;;) {
        size_t size = file_next_run();
        if (size == 0) {
            if (told || !tell_dropped_locked()) break;
            told = true;
            continue;
        }
        batch += size;
        if (batch >= ELOG_ASYNC_BATCH_SIZE) {
            force_taken();
            batch = 0;
        }
    }
    if (batch != 0) force_taken();
}

static void write_queued(void) {
    plat_mutex_lock(&write_mutex);
    write_queued_locked();
    plat_mutex_unlock(&write_mutex);
}

// Once the ring has drained, the memory a burst committed goes back.
static void give_back_drained(void) {
    if (!elog_ring_may_give_back()) return;
    elog_output_lock();
    elog_ring_give_back();
    elog_output_unlock();
}

// How long the writer sleeps before it looks again.
static int next_poll_ms(void) {
    uint64_t now = plat_monotonic_ms();
    uint64_t queued = queued_bytes.load(std::memory_order_relaxed);
    if (queued != seen_queued) {
        seen_queued = queued;
        last_activity_ms = now;
    }
    return now - last_activity_ms < WRITER_ACTIVE_MS ? WRITER_POLL_ACTIVE_MS : WRITER_POLL_IDLE_MS;
}

void *elog_async_output_thread(void *arg) {
    (void)arg;
    for (;;) {
        plat_semaphore_wait_ms(&async_sem, next_poll_ms());
        if (taken_bytes.load(std::memory_order_relaxed) != queued_bytes.load(std::memory_order_acquire) ||
            elog_async_dropped_untold() != 0) {
            write_queued();
        }
        give_back_drained();
    }
    return nullptr;
}

/* ---- without a writer ------------------------------------------------------ */

#define END_LOCK_TRIES 100

// A writer ended inside a file write leaves its run queued, written or
// not: a thread is mostly ended as its write returns, the bytes in the file.
// The run counts as written when the file ends with its last bytes.
static void settle_run_in_flight(void) {
    size_t size = run_in_flight.load(std::memory_order_acquire);
    if (size == 0) return;
    elog_ring_run run;
    if (elog_ring_peek(size, &run) != size) return;
    static char tail[ELOG_LINE_BUF_SIZE];
    size_t tail_len = size < sizeof tail ? size : sizeof tail;
    size_t from_second = tail_len < run.len[1] ? tail_len : run.len[1];
    size_t from_first = tail_len - from_second;
    memcpy(tail, run.part[0] + run.len[0] - from_first, from_first);
    memcpy(tail + from_first, run.part[1] + run.len[1] - from_second, from_second);
    if (elog_port_output_file_ends_with(tail, tail_len)) elog_ring_consume(size);
    run_in_flight.store(0, std::memory_order_relaxed);
}

// The notice of the lines lost so far, straight to the file.
static void file_drop_notice_directly(void) {
    uint64_t reentered = reentry_dropped.load(std::memory_order_relaxed);
    if (dropped_lines == 0 && reentered == 0) return;
    size_t size = 0;
    const char *notice = elog_drop_notice(dropped_lines + reentered, drop_reason(dropped_lines, reentered),
                                          elog_port_time_stamp(), &size);
    elog_port_output_file_direct(notice, size);
    dropped_lines = 0;
    reentry_dropped.fetch_sub(reentered, std::memory_order_relaxed);
}

// The rest of the ring, to the file alone, past the output lock and the file
// sink's: the threads that could hold them are gone, or going (Wine ends
// them while the process detach already runs). write_mutex is waited for
// briefly, so that a writer not yet ended finishes its run first, and taken
// when free, so that it takes no further one. The count of lost lines comes
// last.
static void write_rest_directly(void) {
    bool held = false;
    for (int tries = 0; tries < END_LOCK_TRIES && !(held = plat_mutex_trylock(&write_mutex)); tries++) {
        plat_sleep_ms(1);
    }
    settle_run_in_flight();
    elog_ring_run run;
    for (size_t size; (size = elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run)) != 0;) {
        elog_port_output_file_direct(run.part[0], run.len[0]);
        if (run.len[1] != 0) elog_port_output_file_direct(run.part[1], run.len[1]);
        elog_ring_consume(size);
        taken_bytes.store(taken_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    }
    file_drop_notice_directly();
    elog_port_output_sync_direct();
    written_bytes.store(taken_bytes.load(std::memory_order_relaxed), std::memory_order_release);
    if (held) plat_mutex_unlock(&write_mutex);
}

bool elog_async_write_without_writer(void) {
    if (!worker_running.load(std::memory_order_acquire)) return true;
    if (plat_thread_ended(&worker)) {
        write_rest_directly();
        return true;
    }
    if (plat_thread_started(&worker)) return false;
    // A writer that has not begun to run may never run (a thread started
    // while the system's loader lock is held): the caller writes.
    write_queued();
    return true;
}

/* ---- process end ------------------------------------------------------------ */

// Waits while the writer makes progress towards `mark`, giving up once it has
// made none for ELOG_ASYNC_END_WAIT_MS.
static void wait_for_writer(uint64_t mark) {
    uint64_t progress = elog_async_written_mark();
    int still_ms = 0;
    while (!elog_async_written_to(mark) && still_ms < ELOG_ASYNC_END_WAIT_MS) {
        plat_semaphore_post(&async_sem);
        plat_sleep_ms(END_POLL_MS);
        uint64_t now = elog_async_written_mark();
        still_ms = now == progress ? still_ms + END_POLL_MS : 0;
        progress = now;
    }
}

// The writer writes what is queued while it makes progress; then, with
// write_mutex (unless a writer stuck inside a file write holds it), the
// ending thread writes what came meanwhile and the count of lost lines, and
// output turns synchronous, to the file alone, under the same hold of the
// output lock, so that later lines follow in order.
static void end_with_writer(void) {
    wait_for_writer(elog_async_queued_mark());
    bool held = false;
    for (int tries = 0; tries < END_LOCK_TRIES && !(held = plat_mutex_trylock(&write_mutex)); tries++) {
        plat_sleep_ms(1);
    }
    if (held) write_queued_locked();
    elog_output_lock();
    if (held) {
        elog_ring_run run;
        for (size_t size; (size = elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run)) != 0;) {
            file_run(run);
            elog_ring_consume(size);
            taken_bytes.store(taken_bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
        }
        file_drop_notice_directly();
        force_taken();
    }
    process_ended.store(true, std::memory_order_release);
    async_enabled.store(false, std::memory_order_relaxed);
    elog_output_unlock();
    if (held) plat_mutex_unlock(&write_mutex);
}

void elog_async_at_process_end(bool others_gone) {
    if (!worker_running.load(std::memory_order_acquire)) return;
    if (others_gone || plat_thread_ended(&worker)) {
        write_rest_directly();
        process_ended.store(true, std::memory_order_release);
        async_enabled.store(false, std::memory_order_relaxed);
        return;
    }
    end_with_writer();
}

/* ---- fork ----------------------------------------------------------------- */

// The ring is left between two puts; write_mutex, held across file writes,
// is not taken, and the child makes it anew.
void elog_async_before_fork(void) {
    if (async_init_ok) elog_port_output_lock();
}

void elog_async_after_fork_in_parent(void) {
    if (async_init_ok) elog_port_output_unlock();
}

// The child's one thread is the one that forked. The parent's lines are the
// parent's to write; the child has no writer and writes its own lines
// synchronously.
void elog_async_after_fork_in_child(void) {
    if (!async_init_ok) return;
    elog_ring_reset();
    plat_mutex_reinit(&write_mutex);
    uint64_t queued = queued_bytes.load(std::memory_order_relaxed);
    taken_bytes.store(queued, std::memory_order_relaxed);
    written_bytes.store(queued, std::memory_order_relaxed);
    run_in_flight.store(0, std::memory_order_relaxed);
    dropped_lines = 0;
    reentry_dropped.store(0, std::memory_order_relaxed);
    worker_running.store(false, std::memory_order_relaxed);
    async_enabled.store(false, std::memory_order_relaxed);
    elog_port_output_unlock();
}

/* ---- start-up ------------------------------------------------------------- */

void elog_async_enabled(bool enabled) {
    async_enabled.store(enabled && worker_running.load(std::memory_order_relaxed) &&
                            !process_ended.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
}

int elog_async_init(void) {
    if (async_init_ok) return 0;
    elog_ring_init();
    bool running = plat_semaphore_init(&async_sem) == 0 &&
                   plat_thread_start_detached(elog_async_output_thread, nullptr, &worker) == 0;
    worker_running.store(running, std::memory_order_release);
    if (running) {
        elog_console_start();
        elog_end_install();
    }
    async_init_ok = true;
    return 0;
}
