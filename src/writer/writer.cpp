// The writer thread: passes over the queues, runs to the file, the force to
// storage, the marks of waits, the taps and the process end's take-over.
// The threads, locks and protocols are in docs/architecture.md.
#include "writer/writer.h"

#include <string.h>

#include <atomic>

#include "platform/platform.h"
#include "queue/queue_registry.h"
#include "platform/progress_wait.h"
#include "writer/tap.h"

// The writer looks at the queues this often while the host logs, and this
// much more rarely once the host has been quiet for ACTIVE_MS.
#define POLL_ACTIVE_MS 5
#define POLL_IDLE_MS 50
#define ACTIVE_MS 1500
// A queue drained and quiet for this long gives its memory back.
#define GIVE_BACK_IDLE_MS 250
// How long the end of a process waits, while the writer writes nothing, for
// the lock of a writer the system may have ended inside it (a rotation with
// its renames and forces can take a while with nothing written).
#define END_LOCK_MS 500
#define TAPS_MAX 2
// A run holds the largest record and two notices.
#define RUN_CAP (TQ_RECORD_MAX + 4096)

static plat_semaphore wake_sem;
static plat_semaphore pass_sem;
static std::atomic<int> sleepers;
static plat_thread worker;
static std::atomic<bool> running;
// Set once the process end has taken the queues over: the writer writes no
// more.
static std::atomic<bool> stopped;
// One merge at a time: the writer's pass, or the process end's, or a
// producer's after the end.
static plat_mutex write_mutex = PLAT_MUTEX_INITIALIZER;
static tap *taps[TAPS_MAX];
static std::atomic<int> tap_count;

// Passes begun and ended; the highest pass a waiter waits for.
static std::atomic<uint64_t> passes_begun;
static std::atomic<uint64_t> passes_done;
static std::atomic<uint64_t> pass_wanted;
static std::atomic<uint64_t> bytes_written;
// The run on its way to the file: a process end that finds it set knows the
// writer was ended inside that write.
static std::atomic<size_t> in_flight;
// The file sink's number of that run.
static std::atomic<uint64_t> in_flight_piece;
// The run as the merge fills it, until it is written.
static std::atomic<size_t> run_filled;
// Set by a crash: the writer takes nothing more from the queues. `taking`
// is set while the writer takes and writes a run; the two are stored and
// then looked at in the other order, so a crash either finds the writer
// taking or stops it before it takes.
static std::atomic<bool> crashing;
static std::atomic<bool> taking;
static std::atomic<uint64_t> reentered;
static std::atomic<uint64_t> unqueued;

// The writer's own (under write_mutex).
static char run_buf[RUN_CAP];
static merge_losses untold_others;
static size_t unforced;
static uint64_t targets[QUEUES_MAX];
static std::atomic<uint64_t> last_written_ms;

// The file, through the sink, or past its lock once the other threads are
// gone (one of them may hold it).
struct file_out {
    void (*write)(const char *log, size_t size);
    void (*sync)(void);
};
static file_out through_sink;
static file_out past_locks;
static const writer_file *the_file;

/* ---- losses --------------------------------------------------------------- */

void writer_count_reentered(void) { reentered.fetch_add(1, std::memory_order_relaxed); }
void writer_count_unqueued(uint64_t lines) { unqueued.fetch_add(lines, std::memory_order_relaxed); }

uint64_t writer_untold(void) {
    return reentered.load(std::memory_order_relaxed) + unqueued.load(std::memory_order_relaxed) +
           merge_untold_full();
}

merge_losses writer_take_untold(void) {
    return {unqueued.exchange(0, std::memory_order_relaxed), reentered.exchange(0, std::memory_order_relaxed), 0};
}

static void take_others(void) {
    untold_others.reentered += reentered.exchange(0, std::memory_order_relaxed);
    untold_others.full += unqueued.exchange(0, std::memory_order_relaxed);
}

/* ---- runs ----------------------------------------------------------------- */

static merge_run new_run(void) { return {run_buf, RUN_CAP, WRITER_RUN_SIZE, 0, 0, false, &run_filled}; }

static void write_run(const merge_run &run, const file_out &out) {
    if (run.len == 0) return;
    in_flight_piece.store(the_file->pieces() + 1, std::memory_order_relaxed);
    in_flight.store(run.len, std::memory_order_release);
    out.write(run.buf, run.len);
    in_flight.store(0, std::memory_order_release);
    run_filled.store(0, std::memory_order_release);
    bytes_written.store(bytes_written.load(std::memory_order_relaxed) + run.len, std::memory_order_release);
    unforced += run.len;
    last_written_ms.store(plat_monotonic_ms(), std::memory_order_relaxed);
    int count = tap_count.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++) tap_feed(taps[i], run.buf, run.len, run.lines);
}

static void force(const file_out &out) {
    if (unforced == 0) return;
    out.sync();
    unforced = 0;
}

// Where each queue's end stood as the pass began.
static void take_targets(void) {
    queues_each([](size_t i, thread_queue *q, queue_state) { targets[i] = q->head.load(std::memory_order_acquire); });
}

static bool targets_reached(void) {
    bool reached = true;
    queues_each([&](size_t i, thread_queue *q, queue_state) { reached = reached && q->tail >= targets[i]; });
    return reached;
}

static void wake_sleepers(void) {
    for (int n = sleepers.load(std::memory_order_seq_cst); n > 0; n--) plat_semaphore_post(&pass_sem);
}

// One pass: every record published before it began, in runs, and the count
// of every loss counted before it, forced to storage. At the end of a
// process the records still unfinished count as lost.
static void run_pass(const file_out &out, uint64_t hold_ms, bool at_end) {
    uint64_t pass = passes_begun.fetch_add(1, std::memory_order_seq_cst) + 1;
    take_targets();
    for (;;) {
        taking.store(true, std::memory_order_seq_cst);
        if (crashing.load(std::memory_order_seq_cst)) break;
        merge_run run = new_run();
        merge_take(&run, plat_monotonic_ms(), hold_ms);
        bool done = !run.held && targets_reached();
        if (done) {
            take_others();
            if (at_end) untold_others.unfinished += merge_count_inside();
            merge_tell_losses(&run, &untold_others);
        }
        write_run(run, out);
        taking.store(false, std::memory_order_seq_cst);
        if (unforced >= WRITER_BATCH_SIZE) force(out);
        if (done) break;
        if (run.held && run.len == 0) plat_sleep_ms(1);
    }
    taking.store(false, std::memory_order_seq_cst);
    force(out);
    passes_done.store(pass, std::memory_order_seq_cst);
    wake_sleepers();
}

/* ---- the thread ------------------------------------------------------------- */

// Lines lost for want of room are told once the queues have room again;
// the other losses ride with the next pass, which a record or a wait asks
// for (while output is synchronous they are told before the next line).
static bool work_pending(void) {
    return pass_wanted.load(std::memory_order_acquire) > passes_done.load(std::memory_order_relaxed) ||
           !merge_all_drained() || merge_untold_full() != 0;
}

static int next_poll_ms(void) {
    uint64_t since = plat_monotonic_ms() - last_written_ms.load(std::memory_order_relaxed);
    return since < ACTIVE_MS ? POLL_ACTIVE_MS : POLL_IDLE_MS;
}

// Set on the writer's own thread: a crash there does not wait for it.
static thread_local bool on_writer_thread;

static void *writer_main(void *) {
    on_writer_thread = true;
    for (;;) {
        plat_semaphore_wait_ms(&wake_sem, next_poll_ms());
        if (stopped.load(std::memory_order_acquire)) continue;
        plat_mutex_lock(&write_mutex);
        if (!stopped.load(std::memory_order_relaxed)) {
            if (work_pending()) run_pass(through_sink, WRITER_HOLD_MS, false);
            merge_give_back(plat_monotonic_ms(), GIVE_BACK_IDLE_MS);
        }
        plat_mutex_unlock(&write_mutex);
    }
    return nullptr;
}

bool writer_start(const writer_file *file) {
    if (running.load(std::memory_order_acquire)) return true;
    the_file = file;
    through_sink = {file->write, file->sync};
    past_locks = {file->write_direct, file->sync_direct};
    queues_init();
    bool started = plat_semaphore_init(&wake_sem) == 0 && plat_semaphore_init(&pass_sem) == 0 &&
                   plat_thread_start_detached(writer_main, nullptr, &worker) == 0;
    running.store(started, std::memory_order_release);
    return started;
}

bool writer_running(void) { return running.load(std::memory_order_acquire); }

void writer_wake(void) {
    if (running.load(std::memory_order_acquire)) plat_semaphore_post(&wake_sem);
}

void writer_add_tap(tap *t) {
    int count = tap_count.load(std::memory_order_relaxed);
    if (count >= TAPS_MAX) return;
    taps[count] = t;
    tap_count.store(count + 1, std::memory_order_release);
}

/* ---- waits ---------------------------------------------------------------- */

// Nothing to wait for when no pass runs and none ran while the queues were
// found empty: every record taken was written and forced by a pass that has
// ended. Otherwise the next pass to begin sees everything published now.
static bool idle_now(uint64_t *done) {
    *done = passes_done.load(std::memory_order_seq_cst);
    if (passes_begun.load(std::memory_order_seq_cst) != *done) return false;
    if (!merge_all_drained() || writer_untold() != 0) return false;
    return passes_begun.load(std::memory_order_seq_cst) == *done;
}

uint64_t writer_mark(void) {
    uint64_t done = 0;
    if (idle_now(&done)) return done;
    uint64_t mark = passes_begun.load(std::memory_order_seq_cst) + 1;
    uint64_t wanted = pass_wanted.load(std::memory_order_relaxed);
    while (wanted < mark && !pass_wanted.compare_exchange_weak(wanted, mark, std::memory_order_acq_rel)) {
    }
    return mark;
}

bool writer_reached(uint64_t mark) { return passes_done.load(std::memory_order_seq_cst) >= mark; }

uint64_t writer_bytes_written(void) { return bytes_written.load(std::memory_order_acquire); }

// The sleeper counts itself before it looks, the writer ends its pass before
// it counts the sleepers: one of them sees the other.
bool writer_sleep_for_pass(int ms) {
    if (!running.load(std::memory_order_acquire)) return false;
    uint64_t done = passes_done.load(std::memory_order_seq_cst);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (passes_done.load(std::memory_order_seq_cst) == done) plat_semaphore_wait_ms(&pass_sem, ms);
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return true;
}

bool writer_idle(void) { return merge_all_drained(); }

// Before start-up the writer has no file, and nothing is queued.
static void pass_on_this_thread(const file_out &out, uint64_t hold_ms, bool at_end) {
    if (the_file == nullptr) return;
    plat_mutex_lock(&write_mutex);
    run_pass(out, hold_ms, at_end);
    plat_mutex_unlock(&write_mutex);
}

bool writer_write_without_writer(void) {
    if (!running.load(std::memory_order_acquire)) {
        if (!merge_all_drained() || writer_untold() != 0) pass_on_this_thread(through_sink, 0, false);
        return true;
    }
    if (stopped.load(std::memory_order_acquire)) {
        pass_on_this_thread(through_sink, 0, false);
        return true;
    }
    if (plat_thread_ended(&worker)) {
        writer_write_rest_after_writer();
        return true;
    }
    if (plat_thread_started(&worker)) return false;
    // A writer that has not begun to run may never run (a thread started
    // while the system's loader lock is held): the caller writes.
    pass_on_this_thread(through_sink, WRITER_HOLD_MS, false);
    return true;
}

/* ---- the end -------------------------------------------------------------- */

void writer_wait_while_progress(uint64_t mark) {
    wait_while_progress([&] { return writer_reached(mark); }, writer_bytes_written,
                        [] {
                            writer_wake();
                            if (!writer_sleep_for_pass(5)) plat_sleep_ms(5);
                        },
                        WRITER_END_STALL_MS, UINT64_MAX);
}

// The writer's progress, to the byte: its runs, and within a run the parts
// the file sink has written (a run crosses several rotations).
static uint64_t progress_now(void) {
    uint64_t piece = the_file->pieces();
    return writer_bytes_written() + (piece << 32) + the_file->done(piece, SIZE_MAX);
}

// Waits for the lock while the writer, inside a write, still writes.
static bool lock_while_progress(int stall_ms) {
    return wait_while_progress([] { return plat_mutex_trylock(&write_mutex); }, progress_now,
                               [] { plat_sleep_ms(1); }, static_cast<uint64_t>(stall_ms),
                               UINT64_MAX) == PROGRESS_DONE;
}

bool writer_stop(void) {
    stopped.store(true, std::memory_order_release);
    writer_wake();
    return lock_while_progress(WRITER_END_STALL_MS);
}

void writer_write_rest(bool others_gone) {
    if (the_file == nullptr) return;
    run_pass(others_gone ? past_locks : through_sink, others_gone ? 0 : WRITER_HOLD_MS, true);
}

// A writer ended inside a file write leaves part of its run in the file,
// maybe in the file that a rotation cut short moved away: the sink tells
// how much, and the rest follows, so each line is written once. A run
// taken from the queues but not yet on its way is written whole.
static void settle_run_in_flight(void) {
    size_t size = in_flight.load(std::memory_order_acquire);
    size_t done = 0;
    if (size != 0) {
        done = the_file->done(in_flight_piece.load(std::memory_order_relaxed), size);
    } else {
        size = run_filled.load(std::memory_order_acquire);
    }
    if (done < size) past_locks.write(run_buf + done, size - done);
    in_flight.store(0, std::memory_order_relaxed);
    run_filled.store(0, std::memory_order_relaxed);
}

void writer_write_rest_after_writer(void) {
    stopped.store(true, std::memory_order_release);
    bool held = lock_while_progress(END_LOCK_MS);
    settle_run_in_flight();
    writer_write_rest(true);
    if (held) plat_mutex_unlock(&write_mutex);
}

void writer_unlock(void) { plat_mutex_unlock(&write_mutex); }

bool writer_ended(void) { return running.load(std::memory_order_acquire) && plat_thread_ended(&worker); }

// The writer takes no further run; the run it is taking or writing is
// given CRASH_WAIT_MS to reach the file. A run still unwritten then (the
// writer is stuck, or crashed itself) may be in the file already: it is
// written again rather than lost.
#define CRASH_WAIT_MS 200

void writer_write_at_crash(void) {
    if (the_file == nullptr) return;
    crashing.store(true, std::memory_order_seq_cst);
    stopped.store(true, std::memory_order_release);
    for (int waited = 0; !on_writer_thread && waited < CRASH_WAIT_MS && taking.load(std::memory_order_seq_cst);
         waited++) {
        plat_sleep_ms(1);
    }
    size_t filled = run_filled.load(std::memory_order_acquire);
    if (filled != 0) past_locks.write(run_buf, filled);
    merge_write_at_crash(past_locks.write);
    past_locks.sync();
}

/* ---- fork ----------------------------------------------------------------- */

// The child's one thread is the one that forked: the parent's lines are the
// parent's to write, and the child, without a writer, writes its own.
void writer_after_fork_in_child(void) {
    plat_mutex_reinit(&write_mutex);
    running.store(false, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    in_flight.store(0, std::memory_order_relaxed);
    reentered.store(0, std::memory_order_relaxed);
    unqueued.store(0, std::memory_order_relaxed);
    untold_others = {0, 0, 0};
    unforced = 0;
    queues_after_fork_in_child();
    merge_reset();
    int count = tap_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++) tap_after_fork_in_child(taps[i]);
}
