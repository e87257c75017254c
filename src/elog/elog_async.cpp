// Asynchronous output: the dispatch of records into their threads' queues,
// with no lock and no shared write on a producer's path; the synchronous
// path while there is no writer; the process end's take-over and fork.
// docs/architecture.md has the data path of a record and the lock table.
#include "elog_async.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_console.h"
#include "elog_end.h"
#include "elog_line.h"
#include "elog_port.h"
#include "platform/platform.h"
#include "queue/queue_registry.h"
#include "writer/writer.h"

static bool async_init_ok;
static std::atomic<bool> async_enabled;
// Set at process end, once the rest is in the file: later lines are written
// synchronously, to the file alone.
static std::atomic<bool> process_ended;

uint64_t elog_async_queued_mark(void) { return writer_mark(); }
bool elog_async_written_to(uint64_t mark) { return writer_reached(mark); }
uint64_t elog_async_written_mark(void) { return writer_bytes_written(); }
bool elog_async_sleep_for_write(int ms) { return writer_sleep_for_pass(ms); }
bool elog_async_write_without_writer(void) { return writer_write_without_writer(); }
uint64_t elog_async_dropped_untold(void) { return writer_untold(); }
void elog_async_count_reentry_drop(void) { writer_count_reentered(); }
bool elog_async_is_empty(void) { return writer_idle(); }

/* ---- notices of lost lines ------------------------------------------------- */

// "N lines dropped (why, or why)" showing the time given, or now.
static size_t loss_notice(char *buf, const merge_losses &losses, const char *time_text, size_t time_len) {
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
    elog_stamp time = time_len != 0 ? elog_stamp{time_text, time_len, 0} : elog_port_time_stamp();
    return elog_drop_notice(buf, losses.full + losses.reentered + losses.unfinished, what, time);
}

/* ---- synchronous output ------------------------------------------------------ */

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
// (records dropped by the re-entry rule) are told before the next line.
static void write_untold_synchronously(const elog_stamp *time) {
    if (writer_untold() == 0 || !async_init_ok) return;
    merge_losses losses = writer_take_untold();
    if (!losses.any()) return;
    char notice[ELOG_LINE_BUF_SIZE];
    size_t size = time != nullptr ? loss_notice(notice, losses, time->text, time->len)
                                  : loss_notice(notice, losses, nullptr, 0);
    write_synchronously(notice, size);
}

/* ---- dispatch -------------------------------------------------------------- */

// A record published after the process end took the queues over waits in
// a queue no writer reads: its producer writes it. The end switches output
// off and then makes every thread pass a barrier before it reads the
// queues, so a producer that still finds output on has its record read by
// the end.
static void after_publish(void) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (async_enabled.load(std::memory_order_relaxed) || !process_ended.load(std::memory_order_acquire)) return;
    writer_write_without_writer();
}

void elog_async_begin_line(elog_record &record, char *own) {
    record = {own, {nullptr, 0, 0}, nullptr, false};
    if (!async_enabled.load(std::memory_order_relaxed)) return;
    record.queue = queues_mine();
    if (record.queue == nullptr) return;
    record.time = elog_port_time_stamp();
    tq_enter(record.queue, record.time.ns);
    char *place = tq_reserve(record.queue, ELOG_LINE_BUF_SIZE);
    if (place == nullptr) return;
    record.buf = place;
    record.placed = true;
}

// While output is synchronous the record is finished and written under the
// output lock, so that lines are written in the order of their stamps.
static void output_line_synchronously(elog_line &line, elog_line_finisher finish) {
    elog_output_lock();
    elog_stamp time = {nullptr, 0, 0};
    if (finish(line, time)) {
        write_untold_synchronously(time.text != nullptr ? &time : nullptr);
        write_synchronously(line.buf, line.len);
    }
    elog_output_unlock();
}

static uint16_t time_place(const elog_line &line) {
    return line.time_at != ELOG_NO_TIME ? static_cast<uint16_t>(line.time_at) : TQ_NO_TIME;
}

// A record that found no room (or no queue) is finished all the same, so
// that only a line that would have been written counts as lost.
bool elog_async_output_line(uint8_t level, elog_record &record, elog_line &line, elog_line_finisher finish) {
    thread_queue *q = record.queue;
    if (q == nullptr) {
        if (!async_enabled.load(std::memory_order_relaxed)) {
            output_line_synchronously(line, finish);
        } else if (finish(line, record.time)) {
            writer_count_unqueued(1);
        }
        return false;
    }
    bool kept = finish(line, record.time);
    if (kept && !record.placed) tq_count_dropped(q, 1);
    if (kept && record.placed) {
        tq_publish(q, line.len, record.time.ns, time_place(line), static_cast<uint8_t>(line.time_len));
    }
    tq_leave(q);
    if (!kept || !record.placed) return false;
    after_publish();
    return level <= ELOG_LVL_ERROR;
}

// The clock's moment, for a record without a time text.
static uint64_t stamp_now(void) {
    int64_t seconds = 0;
    uint16_t milliseconds = 0;
    return static_cast<uint64_t>(plat_get_clock(&seconds, &milliseconds));
}

// Queues `size` bytes that `fill` copies in, as one record of `lines` lines
// stamped `stamp`; a record that finds no room is dropped whole, its lines
// counted.
template <typename Fill>
static bool queue_bytes(size_t lines, size_t size, uint64_t stamp, Fill &&fill) {
    thread_queue *q = queues_mine();
    if (q == nullptr) {
        writer_count_unqueued(lines);
        return false;
    }
    tq_enter(q, stamp);
    char *place = tq_reserve(q, size);
    if (place != nullptr) {
        fill(place);
        tq_publish(q, size, stamp, TQ_NO_TIME, 0);
    } else {
        tq_count_dropped(q, lines);
    }
    tq_leave(q);
    if (place != nullptr) after_publish();
    return place != nullptr;
}

// Lines without a time (raw output), under the output lock. An ordinary
// record makes no system call: the writer looks at the queues on its own.
bool elog_async_output(uint8_t level, const char *log, size_t size) {
    if (!async_enabled.load(std::memory_order_relaxed)) {
        write_untold_synchronously(nullptr);
        write_synchronously(log, size);
        return false;
    }
    if (size == 0) return false;
    bool queued = queue_bytes(1, size, stamp_now(), [&](char *place) { memcpy(place, log, size); });
    return queued && level <= ELOG_LVL_ERROR;
}

// The largest piece of a run of lines that goes in one record: a piece
// takes at most a quarter of the budget.
static size_t lines_piece_max(void) {
    size_t quarter = TQ_BUDGET / 4;
    return quarter < TQ_RECORD_MAX ? quarter : TQ_RECORD_MAX;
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

// Each line is made twice, once to measure the piece and once to copy it in.
bool elog_async_output_lines(uint8_t level, size_t count, elog_line_maker make, void *ctx) {
    if (!async_enabled.load(std::memory_order_relaxed)) {
        write_untold_synchronously(nullptr);
        for (size_t i = 0; i < count; i++) {
            const char *text;
            size_t len = make(ctx, i, &text);
            write_synchronously(text, len);
        }
        return false;
    }
    bool wake = false;
    uint64_t stamp = stamp_now();
    for (size_t first = 0; first < count;) {
        size_t size = 0;
        size_t last = lines_in_piece(first, count, make, ctx, &size);
        bool queued = queue_bytes(last - first, size, stamp, [&](char *place) {
            for (size_t i = first; i < last; i++) {
                const char *text;
                size_t len = make(ctx, i, &text);
                memcpy(place, text, len);
                place += len;
            }
        });
        wake = (queued && level <= ELOG_LVL_ERROR) || wake;
        first = last;
    }
    return wake;
}

void elog_async_output_notice(void) { writer_wake(); }

/* ---- process end ------------------------------------------------------------ */

// The writer writes what is queued while it makes progress; then the ending
// thread stops it and takes the queues over: output turns synchronous, to
// the file alone, and the ending thread writes what came meanwhile and the
// count of lost lines, so that later lines follow in order. A record
// published after the switch is written by its own producer (after_publish).
static void end_with_writer(void) {
    writer_wait_while_progress(writer_mark());
    bool held = writer_stop();
    elog_output_lock();
    process_ended.store(true, std::memory_order_release);
    async_enabled.store(false, std::memory_order_relaxed);
    // Without the barrier, a moment lets every producer's stores through.
    if (!plat_process_barrier()) plat_sleep_ms(10);
    if (held) {
        writer_write_rest(false);
        writer_unlock();
    }
    elog_output_unlock();
}

void elog_async_at_process_end(bool others_gone) {
    if (!writer_running()) return;
    if (others_gone || writer_ended()) {
        process_ended.store(true, std::memory_order_release);
        async_enabled.store(false, std::memory_order_relaxed);
        writer_write_rest_after_writer();
        return;
    }
    end_with_writer();
}

/* ---- fork ----------------------------------------------------------------- */

// The writer's lock, held across file writes, is not taken, and the child
// makes it anew; producers take no lock, and the child drops what they left.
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
    writer_after_fork_in_child();
    async_enabled.store(false, std::memory_order_relaxed);
    elog_port_output_unlock();
}

/* ---- start-up ------------------------------------------------------------- */

void elog_async_enabled(bool enabled) {
    async_enabled.store(enabled && writer_running() && !process_ended.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
}

// The writer reaches the log file through the port.
static const writer_file port_file = {elog_port_output_file,        elog_port_output_sync,
                                      elog_port_output_file_direct, elog_port_output_sync_direct,
                                      elog_port_output_file_pieces, elog_port_output_file_done};

int elog_async_init(void) {
    if (async_init_ok) return 0;
    merge_set_notice_maker(loss_notice);
    if (writer_start(&port_file)) {
        elog_console_start();
        elog_end_install();
    }
    async_init_ok = true;
    return 0;
}
