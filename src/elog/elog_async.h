/* Asynchronous output: finished lines are queued in a ring and written to
 * the port by one detached writer thread. */
#ifndef ELOG_ASYNC_H
#define ELOG_ASYNC_H

#include <stddef.h>
#include <stdint.h>

#define ELOG_ASYNC_OUTPUT_BUF_SIZE (1024 * 1024)
#define ELOG_ASYNC_TAKE_SIZE 1020
/* The writer forces the file to storage after at most this many bytes, so a
 * steady stream reaches storage every few milliseconds. */
#define ELOG_ASYNC_BATCH_SIZE (64 * 1024)
/* How long the end of a process waits for the writer before it writes the
 * rest to the file itself. */
#define ELOG_ASYNC_END_WAIT_MS 2000

size_t elog_async_buf_used(void);
size_t elog_async_buf_space(void);
/* The one put and the one take of the ring, for producers and the writer
 * alike. The put queues a line whole or not at all; the caller holds the
 * output lock. The take takes the lock itself. */
size_t elog_async_put_log(const char *log, size_t size);
size_t elog_async_get_line_log(char *log, size_t size);
bool elog_async_is_empty(void);
/* Queues a finished line (or, while asynchronous output is off, writes it).
 * The caller holds the output lock; true when the writer sleeps and the
 * caller must wake it (elog_async_output_notice) once it has let go of the
 * lock, which the writer's first take needs. */
bool elog_async_output(uint8_t level, const char *log, size_t size);
void elog_async_output_notice(void);
void *elog_async_output_thread(void *arg);
void elog_async_enabled(bool enabled);
int elog_async_init(void);

/* Waiting for what came before: the mark of every byte queued so far, and
 * whether everything up to a mark has been written and forced to storage. */
uint64_t elog_async_queued_mark(void);
bool elog_async_written_to(uint64_t mark);
/* For a waiter that finds no writer thread running (none started, a forked
 * child, or ended by the system at process exit): writes what is queued on
 * the calling thread and returns true. False while a writer runs. */
bool elog_async_write_without_writer(void);
/* Queues the notice of lines dropped since the last one, when it fits. */
void elog_async_tell_dropped(void);
/* Lines dropped because the ring was full, not yet told by a notice. */
uint64_t elog_async_dropped_untold(void);

/* The ring's positions and flags, for tests and diagnostics. */
struct elog_async_ring_state {
    size_t put_pos;
    size_t take_pos;
    bool ring_full;
    bool ring_empty;
};
elog_async_ring_state elog_async_get_ring_state(void);
/* Whether the writer sleeps on the semaphore (a line queued now asks the
 * caller to wake it), for tests and diagnostics. */
bool elog_async_writer_sleeps(void);

#endif
