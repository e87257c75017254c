/* The table of producers' queues: a thread gets one at its first record,
 * gives it up as it ends, and the consumer hands a given-up queue to a new
 * thread once it has read it empty. Slots are never removed, so the consumer
 * walks the table without a lock. */
#ifndef QUEUE_QUEUE_REGISTRY_H
#define QUEUE_QUEUE_REGISTRY_H

#include <stddef.h>

#include "queue/thread_queue.h"

/* The most threads with a queue at once; a thread beyond them has its
 * records dropped and counted. */
#define QUEUES_MAX 4096

/* UNUSED: not yet set up; OWNED: a thread's; RETIRED: its thread ended;
 * FREE: read empty, for the next thread. */
enum queue_state { QUEUE_UNUSED = 0, QUEUE_OWNED = 1, QUEUE_RETIRED = 2, QUEUE_FREE = 3 };

/* Registers the thread-end handler; a thread that ends retires its queue. */
void queues_init(void);
/* The calling thread's queue, made or reused at its first call; null when
 * there is none to be had. Lock-free and safe in a signal handler. */
thread_queue *queues_mine(void);
/* The number of slots ever used, and slot `index` with its state (null
 * while the slot is not set up, or has no memory). */
size_t queues_count(void);
thread_queue *queues_at(size_t index, queue_state *state);
/* Counts the queues taken by threads so far: a reader that finds it
 * unchanged has seen every queue that can hold a record. */
uint64_t queues_generation(void);
/* Calls `visit(index, queue, state)` for every slot that has a queue. */
template <typename Visit>
void queues_each(Visit &&visit) {
    size_t count = queues_count();
    for (size_t i = 0; i < count; i++) {
        queue_state state;
        thread_queue *q = queues_at(i, &state);
        if (q != nullptr) visit(i, q, state);
    }
}
/* By the consumer: a retired queue it has read empty becomes free. */
void queues_free(size_t index);
/* A forked child's: the parent's queues are the parent's, and the child's
 * thread gets a fresh queue at its next record. */
void queues_after_fork_in_child(void);

#endif
