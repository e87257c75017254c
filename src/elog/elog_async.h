/* Asynchronous output: finished lines are queued in a ring and written to
 * the port by one detached worker thread. */
#ifndef ELOG_ASYNC_H
#define ELOG_ASYNC_H

#include <stddef.h>
#include <stdint.h>

#define ELOG_ASYNC_OUTPUT_BUF_SIZE 10240
#define ELOG_ASYNC_TAKE_SIZE 1020

size_t elog_async_buf_used(void);
size_t elog_async_buf_space(void);
size_t elog_async_put_log(const char *log, size_t size);
size_t elog_async_get_line_log(char *log, size_t size);
bool elog_async_is_empty(void);
void elog_async_output(uint8_t level, const char *log, size_t size);
void elog_async_output_notice(void);
void *elog_async_output_thread(void *arg);
void elog_async_enabled(bool enabled);
int elog_async_init(void);

/* The ring's positions and flags, for tests and diagnostics. */
struct elog_async_ring_state {
    size_t put_pos;
    size_t take_pos;
    bool ring_full;
    bool ring_empty;
};
elog_async_ring_state elog_async_get_ring_state(void);

#endif
