// Asynchronous output: the dispatch of finished records into the ring, with
// no lock on a producer's path; the writer thread that takes them out in
// runs and writes each run to the file with one call per part; the waits'
// marks and the notices of lost lines.
//
// Locks, in the order they are taken (a thread that holds one takes only
// those below it):
//
// | lock | module | guards | held across I/O | fork | signal handler |
// |---|---|---|---|---|---|
// | start-up mutex | VQLOGAPI | one start-up at a time | the file's open at start-up | taken by the prepare hook, so no child inherits a start-up half made | never taken |
// | write_mutex | here | the file's reading of the ring: the writer's take, file write and consume of a run, the force, the rewind | file writes and the force to storage | never taken: made anew in the child | never taken |
// | output lock | port | synchronous output, raw output's and dumps' line buffer, the tag level table's changes | only while output is synchronous (before the writer runs, in a forked child, after the process end) | taken by the prepare hook and let go in parent and child | never taken by a record made while its thread is inside the output path: that record is dropped and counted |
// | console_mutex | ring | the console's place in the ring | never | made anew in the child | never taken |
// | commit_mutex | ring | committing and giving back the ring's memory | the system's commit calls | made anew in the child | never taken |
// | file sink lock | file sink | the sink's file and rotation | file writes, renames, the force | the sink's own hooks | never taken |
//
// An asynchronous record takes no lock at all unless the ring is full and
// the console lags (console_mutex, to skip its lines) or the record reaches
// memory not yet committed (commit_mutex). The console stage copies its
// lines out under console_mutex and writes the console outside every lock,
// so a stalled console holds up nothing but itself. A forked child has one
// thread and no writer: its records are written synchronously. At process
// end (elog_end) the writer is given time while it makes progress, then the
// ending thread takes the ring over, output turns synchronous and the rest
// is written, the count of lost lines last.
#include "elog_async.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_console.h"
#include "elog_end.h"
#include "elog_line.h"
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
// The process end took the ring over from the writer: a record claimed after
// output turned synchronous is written by its own producer.
static std::atomic<bool> ring_taken_at_end;
static plat_mutex write_mutex = PLAT_MUTEX_INITIALIZER;

// The file's mark (elog_ring_file_mark) when it was last forced to storage
// (under write_mutex); atomic for the waiters that read it without a lock.
static std::atomic<uint64_t> written_mark;
// The run on its way to the file (under write_mutex): a process detach that
// finds it set knows the writer was ended inside that write.
static std::atomic<size_t> run_in_flight;
// Lost lines not yet told: lines that found no room, records dropped by the
// re-entry rule (any thread, a signal handler's too) and records the writer
// gave up because their thread stopped inside them.
static std::atomic<uint64_t> dropped_full;
static std::atomic<uint64_t> reentry_dropped;
static std::atomic<uint64_t> dropped_unfinished;

// The writer's pace, its own.
static uint64_t seen_queued;
static uint64_t last_activity_ms;

uint64_t elog_async_queued_mark(void) { return elog_ring_queued_mark(); }

bool elog_async_written_to(uint64_t mark) {
    return written_mark.load(std::memory_order_acquire) >= mark;
}

uint64_t elog_async_written_mark(void) { return written_mark.load(std::memory_order_acquire); }

uint64_t elog_async_dropped_untold(void) {
    return dropped_full.load(std::memory_order_relaxed) + reentry_dropped.load(std::memory_order_relaxed) +
           dropped_unfinished.load(std::memory_order_relaxed);
}

void elog_async_count_reentry_drop(void) { reentry_dropped.fetch_add(1, std::memory_order_relaxed); }

/* ---- notices of lost lines ------------------------------------------------- */

// Losses taken out of the counts by the one thread that tells them.
struct untold_losses {
    uint64_t full;
    uint64_t reentered;
    uint64_t unfinished;
    bool any() const { return full != 0 || reentered != 0 || unfinished != 0; }
};

static uint64_t take_count(std::atomic<uint64_t> &count) {
    return count.load(std::memory_order_relaxed) != 0 ? count.exchange(0, std::memory_order_relaxed) : 0;
}

static untold_losses take_untold(void) {
    return {take_count(dropped_full), take_count(reentry_dropped), take_count(dropped_unfinished)};
}

static void give_back_count(std::atomic<uint64_t> &count, uint64_t value) {
    if (value != 0) count.fetch_add(value, std::memory_order_relaxed);
}

static void give_back_untold(const untold_losses &losses) {
    give_back_count(dropped_full, losses.full);
    give_back_count(reentry_dropped, losses.reentered);
    give_back_count(dropped_unfinished, losses.unfinished);
}

// "N lines dropped (why, or why)" with the notice's time, into `buf` (a line
// buffer); its length.
static size_t loss_notice(char *buf, const untold_losses &losses, const elog_stamp &time) {
    static const char *const causes[] = {"output queue full", "made by a signal handler inside the library's output",
                                         "left unfinished by a thread that stopped inside the library's output"};
    const uint64_t counts[] = {losses.full, losses.reentered, losses.unfinished};
    char what[256] = "lines dropped (";
    for (size_t i = 0, told = 0; i < sizeof counts / sizeof counts[0]; i++) {
        if (counts[i] == 0) continue;
        if (told++ != 0) strcat(what, ", or ");
        strcat(what, causes[i]);
    }
    strcat(what, ")");
    return elog_drop_notice(buf, losses.full + losses.reentered + losses.unfinished, what, time);
}

/* ---- dispatch -------------------------------------------------------------- */

static size_t resume_room(void) {
    size_t room = elog_ring_capacity() / 16;
    return room < RESUME_ROOM_MAX ? room : RESUME_ROOM_MAX;
}

static void write_rest(bool others_gone);

// A record claimed after the process end turned output synchronous would
// wait in a ring that no writer reads: its producer writes the rest itself.
// (The end turns output synchronous before its last look at the ring, so a
// producer that still finds it asynchronous after its claim has its record
// written by the end.)
static void after_claim(void) {
    if (async_enabled.load(std::memory_order_seq_cst) || !ring_taken_at_end.load(std::memory_order_acquire)) return;
    elog_output_lock();
    write_rest(false);
    elog_output_unlock();
}

// Queues one record with no lock: the notice of the lines lost so far, when
// there are any, then `size` bytes that `fill` copies in, `prepare` giving
// the size at each try at the queue's end, between the look and the claim,
// with the time it read (so that the queue's order is the order of the
// stamps, and the notice shows its line's time). Once lines have been lost,
// a record is queued only with the resume room free behind it, so that one
// notice tells many lost lines. A record that finds no room is dropped whole
// and its `lines` counted. A host's line may have the console's oldest
// lines skipped for it; a notice on its own may not.
template <typename Prepare, typename Fill>
static bool queue_record(size_t lines, Prepare &&prepare, Fill &&fill) {
    untold_losses losses = take_untold();
    char notice[ELOG_LINE_BUF_SIZE];
    elog_ring_claim claim;
    for (;;) {
        elog_stamp time = {nullptr, 0};
        size_t size = 0;
        if (!elog_ring_look(&claim)) break;
        if (!prepare(time, size)) {
            give_back_untold(losses);
            return false;
        }
        if (losses.any() && time.text == nullptr) time = elog_port_time_stamp();
        size_t notice_len = losses.any() ? loss_notice(notice, losses, time) : 0;
        // The resume room is for lines after losses; a notice on its own is
        // queued whenever it fits.
        size_t room_after = lines != 0 && losses.full != 0 ? resume_room() : 0;
        elog_ring_result result = elog_ring_try_claim(&claim, notice_len + size, room_after, lines != 0);
        if (result == ELOG_RING_CLAIMED) {
            bool queued = elog_ring_still_claimed(&claim);
            if (queued) {
                elog_ring_copy(&claim, 0, notice, notice_len);
                fill(claim, notice_len);
                queued = elog_ring_commit(&claim);
            }
            after_claim();
            return queued;
        }
        if (result == ELOG_RING_FULL) break;
    }
    losses.full += lines;
    give_back_untold(losses);
    return false;
}

// One piece of bytes, with or without a time.
template <typename Prepare>
static bool queue_bytes(Prepare &&prepare) {
    const char *bytes = nullptr;
    return queue_record(
        1,
        [&](elog_stamp &time, size_t &size) { return prepare(time, bytes, size); },
        [&](const elog_ring_claim &claim, size_t at) { elog_ring_copy(&claim, at, bytes, claim.size - at); });
}

// The notice on its own, when there are losses to tell (while output is
// synchronous they are told before the next line).
static bool queue_loss_notice(void) {
    if (elog_async_dropped_untold() == 0 || !async_enabled.load(std::memory_order_relaxed)) return false;
    return queue_record(
        0, [](elog_stamp &, size_t &size) { size = 0; return true; },
        [](const elog_ring_claim &, size_t) {});
}

// Lines lost at the end of a burst have no line after them to carry their
// notice: the writer tells them once it has emptied the ring, and a waiter
// before it takes its mark.
void elog_async_tell_dropped(void) {
    if (worker_running.load(std::memory_order_acquire)) queue_loss_notice();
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

// Synchronous output drops no line for want of room; losses counted before
// (records dropped by the re-entry rule, or left from asynchronous output)
// are told before the next line all the same.
static void write_untold_synchronously(const elog_stamp *time) {
    untold_losses losses = take_untold();
    if (!losses.any()) return;
    char notice[ELOG_LINE_BUF_SIZE];
    size_t size = loss_notice(notice, losses, time != nullptr ? *time : elog_port_time_stamp());
    write_synchronously(notice, size);
}

// While output is synchronous the record is finished and written under the
// output lock, so that lines are written in the order of their stamps.
bool elog_async_output_line(uint8_t level, elog_line &line, elog_line_finisher finish) {
    if (!async_enabled.load(std::memory_order_seq_cst)) {
        elog_output_lock();
        elog_stamp time = {nullptr, 0};
        if (finish(line, time)) {
            write_untold_synchronously(time.text != nullptr ? &time : nullptr);
            write_synchronously(line.buf, line.len);
        }
        elog_output_unlock();
        return false;
    }
    bool queued = queue_bytes([&](elog_stamp &time, const char *&bytes, size_t &size) {
        if (!finish(line, time)) return false;
        bytes = line.buf;
        size = line.len;
        return true;
    });
    return queued && level <= ELOG_LVL_ERROR;
}

// Lines without a time (raw output), under the output lock. An ordinary
// record makes no system call: the writer looks at the ring on its own.
bool elog_async_output(uint8_t level, const char *log, size_t size) {
    if (!async_enabled.load(std::memory_order_seq_cst)) {
        write_untold_synchronously(nullptr);
        write_synchronously(log, size);
        return false;
    }
    if (size == 0) return false;
    bool queued = queue_bytes([&](elog_stamp &, const char *&bytes, size_t &len) {
        bytes = log;
        len = size;
        return true;
    });
    return queued && level <= ELOG_LVL_ERROR;
}

// The largest piece of a run of lines that goes in one record: room is kept
// for the notice before it, and a piece takes at most a quarter of the ring.
static size_t lines_piece_max(void) {
    size_t most = ELOG_RING_RECORD_MAX - ELOG_LINE_BUF_SIZE;
    size_t quarter = elog_ring_capacity() / 4;
    return quarter < most ? quarter : most;
}

// The lines from `first` on that fit one piece (at least one), and their size.
static size_t lines_in_piece(size_t first, size_t count, elog_line_maker make, void *ctx, size_t *size) {
    size_t most = lines_piece_max();
    size_t last = first;
    *size = 0;
    for (const char *text; last < count; last++) {
        size_t len = make(ctx, last, &text);
        if (last > first && *size + len > most) break;
        *size += len;
    }
    return last;
}

// Each piece is one record: no other record comes between its lines. Each
// line is made twice, once to measure the piece and once to copy it in.
bool elog_async_output_lines(uint8_t level, size_t count, elog_line_maker make, void *ctx) {
    if (!async_enabled.load(std::memory_order_seq_cst)) {
        write_untold_synchronously(nullptr);
        for (size_t i = 0; i < count; i++) {
            const char *text;
            size_t len = make(ctx, i, &text);
            write_synchronously(text, len);
        }
        return false;
    }
    bool wake = false;
    for (size_t first = 0; first < count;) {
        size_t size = 0;
        size_t last = lines_in_piece(first, count, make, ctx, &size);
        bool queued = queue_record(
            last - first, [&](elog_stamp &, size_t &len) { len = size; return true; },
            [&](const elog_ring_claim &claim, size_t at) {
                for (size_t i = first; i < last; i++) {
                    const char *text;
                    size_t len = make(ctx, i, &text);
                    elog_ring_copy(&claim, at, text, len);
                    at += len;
                }
            });
        wake = (queued && level <= ELOG_LVL_ERROR) || wake;
        first = last;
    }
    return wake;
}

// Acquire: a host thread that sees the writer running also sees the
// semaphore it waits on fully made.
void elog_async_output_notice(void) {
    if (worker_running.load(std::memory_order_acquire)) plat_semaphore_post(&async_sem);
}

/* ---- writing ------------------------------------------------------------- */

// A run, in the file, through the sink or (at the very end) past its lock.
typedef void (*file_write_fn)(const char *, size_t);
static void file_run(const elog_ring_run &run, file_write_fn write = elog_port_output_file) {
    run_in_flight.store(run.size, std::memory_order_release);
    write(run.part[0], run.len[0]);
    if (run.len[1] != 0) write(run.part[1], run.len[1]);
    run_in_flight.store(0, std::memory_order_release);
}

// Forces the file to storage. Every run taken so far is in it (the caller
// holds write_mutex), so all of them count as written.
static void force_taken(void) {
    uint64_t taken = elog_ring_file_mark();
    elog_port_output_sync();
    written_mark.store(taken, std::memory_order_release);
}

// The next run, in the file. The caller is the file's one reader.
static size_t file_next_run(void) {
    elog_ring_run run;
    size_t size = elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run);
    if (size == 0) return 0;
    file_run(run);
    elog_ring_consume(size);
    elog_console_notice();
    return size;
}

// A record whose thread stopped inside it is given up after `after_ms`, and
// counted.
static bool give_up_unfinished(uint64_t after_ms) {
    if (!elog_ring_give_up_unfinished(after_ms)) return false;
    dropped_unfinished.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Everything committed, in runs, forced to storage after every
// ELOG_ASYNC_BATCH_SIZE bytes and at the end. A record still being copied
// stops the round (the next one comes within a poll). The notice of lost
// lines is queued once, when the ring is first found empty: records lost
// meanwhile wait for the next round.
static void write_queued_locked(void) {
    size_t batch = 0;
    bool told = false;
    for (;;) {
        size_t size = file_next_run();
        if (size == 0) {
            if (give_up_unfinished(ELOG_RING_GIVE_UP_MS)) continue;
            if (!elog_ring_file_drained() || told || !queue_loss_notice()) break;
            told = true;
            continue;
        }
        batch += size;
        if (batch >= ELOG_ASYNC_BATCH_SIZE) {
            force_taken();
            batch = 0;
        }
    }
    // Every run taken was forced: the records given up and the skips passed
    // since count as written too.
    if (batch != 0) {
        force_taken();
    } else {
        written_mark.store(elog_ring_file_mark(), std::memory_order_release);
    }
}

// Once the process end has taken the ring over, the writer writes no more.
static void write_queued(void) {
    plat_mutex_lock(&write_mutex);
    if (!process_ended.load(std::memory_order_acquire)) write_queued_locked();
    plat_mutex_unlock(&write_mutex);
}

// Once both readers have emptied the ring, every position goes back to its
// start and the memory a burst committed goes back.
static void rewind_drained(void) {
    if (!elog_async_is_empty()) return;
    plat_mutex_lock(&write_mutex);
    if (!process_ended.load(std::memory_order_acquire)) {
        elog_ring_rewind();
        // The skip to the ring's start is written as soon as it is passed.
        written_mark.store(elog_ring_file_mark(), std::memory_order_release);
    }
    plat_mutex_unlock(&write_mutex);
}

// How long the writer sleeps before it looks again.
static int next_poll_ms(void) {
    uint64_t now = plat_monotonic_ms();
    uint64_t queued = elog_ring_queued_mark();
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
        if (process_ended.load(std::memory_order_acquire)) continue;
        if (!elog_ring_file_drained() || elog_async_dropped_untold() != 0) write_queued();
        rewind_drained();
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

// The rest of the ring and the count of lost lines, to the file: through the
// sink, or, once the other threads are gone, past the sink's lock, which one
// of them may hold. Records still being copied are waited for while their
// threads may finish them (ELOG_RING_GIVE_UP_MS), not at all once the
// threads are gone.
static void write_rest(bool others_gone) {
    file_write_fn write = others_gone ? elog_port_output_file_direct : elog_port_output_file;
    for (;;) {
        elog_ring_run run;
        size_t size = elog_ring_peek(ELOG_ASYNC_RUN_SIZE, &run);
        if (size != 0) {
            file_run(run, write);
            elog_ring_consume(size);
            continue;
        }
        if (elog_ring_file_drained()) break;
        if (give_up_unfinished(others_gone ? 0 : ELOG_RING_GIVE_UP_MS)) continue;
        plat_sleep_ms(1);
    }
    untold_losses losses = take_untold();
    char notice[ELOG_LINE_BUF_SIZE];
    if (losses.any()) write(notice, loss_notice(notice, losses, elog_port_time_stamp()));
    uint64_t taken = elog_ring_file_mark();
    if (others_gone) {
        elog_port_output_sync_direct();
    } else {
        elog_port_output_sync();
    }
    written_mark.store(taken, std::memory_order_release);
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
    write_rest(true);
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
// ending thread takes the ring over: output turns synchronous, to the file
// alone, and under the same hold of the output lock the ending thread writes
// what came meanwhile and the count of lost lines, so that later lines
// follow in order. A record claimed after the switch is written by its own
// producer (after_claim).
static void end_with_writer(void) {
    wait_for_writer(elog_async_queued_mark());
    bool held = false;
    for (int tries = 0; tries < END_LOCK_TRIES && !(held = plat_mutex_trylock(&write_mutex)); tries++) {
        plat_sleep_ms(1);
    }
    elog_output_lock();
    process_ended.store(true, std::memory_order_release);
    ring_taken_at_end.store(held, std::memory_order_release);
    async_enabled.store(false, std::memory_order_seq_cst);
    if (held) write_rest(false);
    elog_output_unlock();
    if (held) plat_mutex_unlock(&write_mutex);
}

void elog_async_at_process_end(bool others_gone) {
    if (!worker_running.load(std::memory_order_acquire)) return;
    if (others_gone || plat_thread_ended(&worker)) {
        write_rest_directly();
        process_ended.store(true, std::memory_order_release);
        async_enabled.store(false, std::memory_order_seq_cst);
        return;
    }
    end_with_writer();
}

/* ---- fork ----------------------------------------------------------------- */

// write_mutex, held across file writes, is not taken, and the child makes
// it anew; producers take no lock, and the child drops what they left.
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
    written_mark.store(elog_ring_file_mark(), std::memory_order_relaxed);
    run_in_flight.store(0, std::memory_order_relaxed);
    dropped_full.store(0, std::memory_order_relaxed);
    reentry_dropped.store(0, std::memory_order_relaxed);
    dropped_unfinished.store(0, std::memory_order_relaxed);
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
