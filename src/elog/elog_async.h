/* Asynchronous output: finished lines are queued in a ring and written to
 * the log file by one detached writer thread, and to the console by a
 * console stage of its own. */
#ifndef ELOG_ASYNC_H
#define ELOG_ASYNC_H

#include <stddef.h>
#include <stdint.h>

#include "elog_port.h"
#include "elog_ring.h"

/* The writer forces the file to storage after at most this many bytes, and
 * whenever it has emptied the ring. */
#define ELOG_ASYNC_BATCH_SIZE (2u * 1024 * 1024)
/* How long the end of a process waits for a writer that makes no progress
 * before it writes the rest to the file itself. */
#define ELOG_ASYNC_END_WAIT_MS 2000
/* How long a wait goes on while the writer makes no progress at all. */
#define ELOG_ASYNC_STALL_WAIT_MS 10000

/* The ring (elog_ring.cpp). The put queues a line whole or not at all; the
 * one-line take is the file reader's. */
size_t elog_async_buf_used(void);
size_t elog_async_buf_space(void);
size_t elog_async_put_log(const char *log, size_t size);
size_t elog_async_get_line_log(char *log, size_t size);
bool elog_async_is_empty(void);

struct elog_line;
/* Reads the time into a record's line and ends it; false when a filter
 * drops it. Called again at each try at the queue's end. */
typedef bool (*elog_line_finisher)(elog_line &line, elog_stamp &time);
/* Queues a record's line with no lock (or, while asynchronous output is
 * off, finishes and writes it under the output lock). True when the record
 * is one that wakes the writer at once (levels A and E), which the caller
 * does with elog_async_output_notice. */
bool elog_async_output_line(uint8_t level, elog_line &line, elog_line_finisher finish);
/* The same for a line without a time (raw output), under the output lock. */
bool elog_async_output(uint8_t level, const char *log, size_t size);
/* Makes line `index` of a run (a dump's), in a buffer it owns: its length. */
typedef size_t (*elog_line_maker)(void *ctx, size_t index, const char **text);
/* A run of `count` lines without a time, under the output lock, queued as
 * one record (pieces of a quarter of the ring at most), so that no other
 * record comes between its lines. */
bool elog_async_output_lines(uint8_t level, size_t count, elog_line_maker make, void *ctx);
void elog_async_output_notice(void);
void *elog_async_output_thread(void *arg);
void elog_async_enabled(bool enabled);
int elog_async_init(void);

/* Waiting for what came before: the mark of every byte queued so far, and
 * whether everything up to a mark has been written and forced to storage. */
uint64_t elog_async_queued_mark(void);
bool elog_async_written_to(uint64_t mark);
/* Bytes written so far: a wait that sees it stand still for long gives up. */
uint64_t elog_async_written_mark(void);
/* For a waiter: when no writer thread runs (none started, one that has not
 * begun to run yet, a forked child's, or one the system ended at process
 * exit), writes what is queued on the calling thread and returns true.
 * False while a writer runs. */
bool elog_async_write_without_writer(void);
/* Queues the notice of lines dropped since the last one, when it fits. */
void elog_async_tell_dropped(void);
/* Lines dropped for want of room (or made inside the library's own output,
 * by a signal handler) not yet told by a notice. */
uint64_t elog_async_dropped_untold(void);
/* Counts a record that a signal handler made while its thread was inside
 * the library's output; safe in a signal handler. */
void elog_async_count_reentry_drop(void);

/* Process end and fork, through elog_end and elog_fork. */
void elog_async_at_process_end(bool others_gone);
void elog_async_before_fork(void);
void elog_async_after_fork_in_parent(void);
void elog_async_after_fork_in_child(void);

/* The ring's positions and flags, for tests and diagnostics. */
struct elog_async_ring_state {
    size_t put_pos;
    size_t take_pos;
    bool ring_full;
    bool ring_empty;
};
elog_async_ring_state elog_async_get_ring_state(void);

#endif
