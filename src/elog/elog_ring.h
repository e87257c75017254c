/* The queue of finished lines: one ring of bytes over address space reserved
 * at start-up, filled by producers under the output lock and read by two
 * readers, the file writer and the console stage. Memory is committed as
 * the queued bytes reach it and given back once the ring has drained. */
#ifndef ELOG_RING_H
#define ELOG_RING_H

#include <stddef.h>
#include <stdint.h>

/* The most the ring holds; less when the system reserves less. */
#define ELOG_ASYNC_OUTPUT_BUF_SIZE (64u * 1024 * 1024)
/* The one-line take's most bytes at a time. */
#define ELOG_ASYNC_TAKE_SIZE 1020
/* The most the file writer takes at a time. */
#define ELOG_ASYNC_RUN_SIZE (512u * 1024)
/* The most that stays committed after a drain. */
#define ELOG_RING_KEEP_COMMITTED (1024u * 1024)

/* Queued bytes in place in the ring: one part, or two across its end. */
struct elog_ring_run {
    const char *part[2];
    size_t len[2];
    size_t size;
};

/* Reserves the ring's address space; the ring does it itself on first use
 * when start-up has not. Always 0: without a reservation a small static
 * ring serves. */
int elog_ring_init(void);
size_t elog_ring_capacity(void);

/* The file writer's take, under the output lock: the queued bytes from the
 * file's position, at most `bound` of them, ending after a line feed when
 * more than that is queued (and the bound holds one). The bytes stay queued,
 * and in place, until elog_ring_consume gives them up. */
size_t elog_ring_peek(size_t bound, elog_ring_run *run);
void elog_ring_consume(size_t size);

/* The free space as the file writer sees it: what a put finds once the
 * console's lines that the file already has are given up. */
size_t elog_ring_file_space(void);

/* The console stage: a second reader, attached at start-up. Its take copies
 * out (under the output lock) so that a stalled console holds no place in
 * the ring, and reports how many lines were skipped for it since its last
 * take: when a line finds no room, the console's oldest lines that the file
 * already has are given up before the line is dropped. */
void elog_ring_console_attach(bool attached);
size_t elog_ring_console_take(char *buf, size_t size, uint64_t *missed);
size_t elog_ring_console_queued(void);

/* Under the output lock: gives the memory beyond what is kept back to the
 * system when nothing is queued. */
void elog_ring_give_back(void);
/* Without the lock: whether a drained ring has memory to give back now. */
bool elog_ring_may_give_back(void);
size_t elog_ring_committed(void);

/* Empties the ring without reading it (a forked child's). */
void elog_ring_reset(void);

#endif
