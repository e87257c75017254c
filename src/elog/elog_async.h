/* Asynchronous output: each record's line is built in place in its
 * thread's own queue and published there; the writer (writer/) merges the
 * queues into the file and hands each run to the console stage. While
 * asynchronous output is off, lines are written on the caller's thread. */
#ifndef ELOG_ASYNC_H
#define ELOG_ASYNC_H

#include <stddef.h>
#include <stdint.h>

#include "elog_port.h"

struct thread_queue;

/* A record begun: where its line is built, the time it was stamped with
 * (null text while output is synchronous: the time is read under the output
 * lock), and its queue. */
struct elog_record {
    char *buf;
    elog_stamp time;
    thread_queue *queue;
    bool placed;
};

/* Begins a record: its line's place in the thread's queue while output is
 * asynchronous and there is room, else `own` (a line buffer of the
 * thread's). */
void elog_async_begin_line(elog_record &record, char *own);

struct elog_line;
/* Reads the time into a record's line (the time given, or now when its
 * text is null) and ends it; false when a filter drops it. */
typedef bool (*elog_line_finisher)(elog_line &line, elog_stamp &time);
/* Publishes the record begun with elog_async_begin_line (or, while
 * asynchronous output is off, finishes and writes it under the output
 * lock). True when the record is one that wakes the writer at once (levels
 * A and E), which the caller does with elog_async_output_notice. */
bool elog_async_output_line(uint8_t level, elog_record &record, elog_line &line, elog_line_finisher finish);
/* The same for a line without a time (raw output), under the output lock. */
bool elog_async_output(uint8_t level, const char *log, size_t size);
/* Makes line `index` of a run (a dump's), in a buffer it owns: its length. */
typedef size_t (*elog_line_maker)(void *ctx, size_t index, const char **text);
/* A run of `count` lines without a time, under the output lock, queued in
 * pieces of whole lines, each one record, all with one stamp, so that the
 * writer takes them one after the other. */
bool elog_async_output_lines(uint8_t level, size_t count, elog_line_maker make, void *ctx);
void elog_async_output_notice(void);
void elog_async_enabled(bool enabled);
int elog_async_init(void);
/* Whether every queue is read empty. */
bool elog_async_is_empty(void);

/* Waiting for what came before: the mark of everything queued so far, and
 * whether everything up to a mark has been written and forced to storage,
 * its losses told. */
uint64_t elog_async_queued_mark(void);
bool elog_async_written_to(uint64_t mark);
/* Bytes written so far: a wait that sees it stand still for long gives up. */
uint64_t elog_async_written_mark(void);
/* Sleeps until the writer forces a batch, at most `ms`; false, at once,
 * when no writer runs. */
bool elog_async_sleep_for_write(int ms);
/* For a waiter: when no writer thread runs (none started, one that has not
 * begun to run yet, a forked child's, or one the system ended at process
 * exit), writes what is queued on the calling thread and returns true.
 * False while a writer runs. */
bool elog_async_write_without_writer(void);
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

#endif
