/* The writer: one thread that merges the queues' records in stamp order,
 * writes them to the file in runs that end at a record's end, forces the
 * file to storage once per batch, hands each run to the taps and tells the
 * lines lost. It owns the marks that waits wait for. */
#ifndef WRITER_WRITER_H
#define WRITER_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "writer/merge.h"

struct tap;

/* The writer forces the file to storage after at most this many bytes, and
 * at the end of every pass. */
#define WRITER_BATCH_SIZE (2u * 1024 * 1024)
/* The most a run takes, but for a single larger record. */
#define WRITER_RUN_SIZE (512u * 1024)
/* How long a producer stopped inside a record holds up the file. */
#define WRITER_HOLD_MS 100
/* How long a wait, and the process end, go on while the writer writes
 * nothing at all. */
#define WRITER_STALL_MS 10000
#define WRITER_END_STALL_MS 2000

/* The log file as the writer reaches it: through the sink, or past its
 * lock once the other threads are gone; and the sink's count of the pieces
 * it took and how much of one reached the file. */
struct writer_file {
    void (*write)(const char *log, size_t size);
    void (*sync)(void);
    void (*write_direct)(const char *log, size_t size);
    void (*sync_direct)(void);
    uint64_t (*pieces)(void);
    size_t (*done)(uint64_t piece, size_t size);
};

/* Starts the writer's thread over the file given (kept, not copied): false
 * when it cannot. */
bool writer_start(const writer_file *file);
bool writer_running(void);
/* Gets the writer to look at the queues now. */
void writer_wake(void);
/* A tap gets a copy of every run written from now on (at most two taps). */
void writer_add_tap(tap *t);

/* ---- waits ----------------------------------------------------------------- */

/* The mark of what is queued now: reached once everything published before
 * the call, and every loss counted before it, is in the file and forced. */
uint64_t writer_mark(void);
bool writer_reached(uint64_t mark);
/* Bytes written so far: progress, for a wait that gives up on a stall. */
uint64_t writer_bytes_written(void);
/* Sleeps until the writer ends a pass, at most `ms`; false, at once, when
 * no writer runs. */
bool writer_sleep_for_pass(int ms);
/* When no writer thread runs (none, one not yet begun to run, a forked
 * child's, one the system ended at process exit), writes what is queued on
 * the calling thread and returns true. False while a writer runs. */
bool writer_write_without_writer(void);
/* Whether every queue is read empty. */
bool writer_idle(void);

/* ---- losses --------------------------------------------------------------- */

/* Counts a record a signal handler made while its thread was inside the
 * library's output, or one that found no queue; safe in a signal handler. */
void writer_count_reentered(void);
void writer_count_unqueued(uint64_t lines);
/* Lost lines counted and not yet told. */
uint64_t writer_untold(void);
/* Takes the counts of reentered and unqueued lines, to tell them on the
 * calling thread (while output is synchronous). */
merge_losses writer_take_untold(void);

/* ---- the end and fork ------------------------------------------------------ */

/* Waits while the writer makes progress towards `mark`, until it has made
 * none for WRITER_END_STALL_MS. */
void writer_wait_while_progress(uint64_t mark);
/* Stops the writer: takes its lock, waiting while it is inside a write.
 * False when the writer kept it (stuck in a write) past the stall time. */
bool writer_stop(void);
void writer_unlock(void);
/* Whether the writer's thread has ended (the system ends it at process exit
 * on Windows). */
bool writer_ended(void);
/* Writes the rest of every queue and the count of lost lines to the file,
 * on the calling thread: through the sink, or, once the other threads are
 * gone, past its lock. Producers still inside a record are waited for only
 * while their threads may finish them. */
void writer_write_rest(bool others_gone);
/* The writer was ended by the system (inside a run, maybe): what it was
 * writing is written once, then the rest. */
void writer_write_rest_after_writer(void);
void writer_after_fork_in_child(void);
/* At a crash, from a signal handler: the run on its way to the file and
 * every queued record, written past every lock and forced to storage. A
 * line may then be in the file twice, never torn. */
void writer_write_at_crash(void);

#endif
