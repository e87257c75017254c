/* One producing thread's queue of finished records, read by one consumer.
 *
 * The queue is address space of its own, reserved whole and committed in
 * steps as records reach it. The producer builds each record in place at
 * the queue's end and publishes it with one release store of its end; the
 * consumer reads published records in order and passes them, which makes
 * their room reusable. No compare-and-swap and no lock on either side.
 *
 * Positions count bytes and never go back; a position's place is its
 * remainder modulo TQ_SPAN. A record never crosses the end of a segment: one
 * that does not fit the rest of its segment starts the next one, a skip
 * header telling the consumer. Memory is given back only while the queue is
 * drained and its producer is outside every record (tq_reclaim), so a
 * producer never writes into memory being given back. docs/architecture.md
 * gives the protocol in full. */
#ifndef QUEUE_THREAD_QUEUE_H
#define QUEUE_THREAD_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* The address space of one queue, its segments and its commit steps. */
#define TQ_SPAN (64u * 1024 * 1024)
#define TQ_SEGMENT (4u * 1024 * 1024)
#define TQ_STEP (64u * 1024)
#define TQ_STEPS (TQ_SPAN / TQ_STEP)
/* The memory all queues may hold committed at once. */
#define TQ_BUDGET (64u * 1024 * 1024)
/* The largest record's text. */
#define TQ_RECORD_MAX ((1u << 21) - 1)
/* A record's time_at when its text shows no time. */
#define TQ_NO_TIME 0xFFFFu

/* A published record: its header, then its text. */
struct tq_record {
    uint32_t size;      /* bytes of text */
    uint16_t time_at;   /* where its time text starts, or TQ_NO_TIME */
    uint8_t time_len;   /* the time text's length */
    uint8_t lost_before; /* lines were dropped since the queue's last record */
    uint64_t stamp;     /* its time, nanoseconds since 1970 */
    char *text() { return reinterpret_cast<char *>(this + 1); }
    const char *text() const { return reinterpret_cast<const char *>(this + 1); }
};
static_assert(sizeof(tq_record) == 16, "positions are 16-byte aligned, headers 16 bytes");

/* Committed memory that a set of queues shares, and the most it may be. */
struct tq_budget {
    std::atomic<size_t> used;
    std::atomic<size_t> most;
};
/* The producers' queues' budget. */
extern tq_budget tq_producers_budget;

struct thread_queue {
    /* ---- written by the producer ---- */
    alignas(64) std::atomic<uint64_t> head;  /* end of the published records */
    std::atomic<uint32_t> seq;               /* odd while the producer is inside a record */
    std::atomic<uint64_t> inside_stamp;      /* the stamp of the record it is inside */
    std::atomic<uint64_t> dropped;           /* lines dropped for want of room, ever */
    uint64_t dropped_published;              /* `dropped` at the last record published */
    uint64_t reserved_at;                    /* the reserved record's header */
    uint64_t limit;                          /* reusable + TQ_SPAN as last read */
    bool resuming;                           /* after a drop: waits until drained */
    /* Committed steps, as a bitmap of places: the producer sets bits, the
     * consumer clears them while it keeps the producer out (tq_reclaim).
     * [committed_from, committed_to) are positions whose steps the producer
     * knows to be committed; the reclaim empties the range. */
    std::atomic<uint64_t> step_bits[TQ_STEPS / 64];
    std::atomic<uint64_t> committed_from;
    std::atomic<uint64_t> committed_to;

    /* ---- written by the consumer ---- */
    alignas(64) std::atomic<uint64_t> reusable;  /* the producer writes below reusable + TQ_SPAN */
    std::atomic<uint32_t> reclaiming;            /* set while the consumer gives memory back */
    uint64_t tail;                               /* the next record to read */

    char *base;
    tq_budget *budget;
};

/* Sets up a queue over TQ_SPAN bytes of reserved address space, its
 * memory charged to `budget`. A queue handed to another thread keeps its
 * positions: they never go back. */
void tq_init(thread_queue *q, char *base, tq_budget *budget);

/* ---- producer ------------------------------------------------------------- */

/* The producer is inside a record from now, stamped `stamp`: the consumer
 * then waits before it passes that stamp. Waits while the consumer gives
 * the queue's memory back (microseconds). */
void tq_enter(thread_queue *q, uint64_t stamp);
void tq_leave(thread_queue *q);
/* Room for a record of up to `size` text bytes (at most TQ_RECORD_MAX) at
 * the queue's end: where its text goes, or null when the queue or the
 * budget is full. After a drop, records are taken again only once the
 * consumer has emptied the queue, so that one notice tells many lost lines.
 * Nothing is visible to the consumer until tq_publish. */
char *tq_reserve(thread_queue *q, size_t size);
/* Publishes the reserved record with `size` bytes of text (no more than
 * reserved). */
void tq_publish(thread_queue *q, size_t size, uint64_t stamp, uint16_t time_at, uint8_t time_len);
/* Counts `lines` dropped; the producer's alone to call. */
void tq_count_dropped(thread_queue *q, uint64_t lines);

/* ---- consumer ------------------------------------------------------------- */

/* The first published record not yet passed, or null. */
tq_record *tq_peek(thread_queue *q);
/* Passes the record tq_peek gave: its room becomes reusable. */
void tq_pass(thread_queue *q, const tq_record *record);
bool tq_drained(const thread_queue *q);
/* While the queue is drained and its producer outside every record: gives
 * every committed step back and returns the bytes given back; 0 when the
 * producer is inside, has published meanwhile, or the system offers no way
 * to keep it out. `owned`: a producer thread may still use the queue (false
 * for a retired queue, which needs no handshake). */
size_t tq_reclaim(thread_queue *q, bool owned);
/* The published record at or after position `*pos` (not yet passed by the
 * consumer, whose place is `reusable`), with `*pos` moved past it; null at
 * the queue's end. Changes nothing: for a crash, which writes what is
 * queued whatever the consumer is doing. */
const tq_record *tq_walk(const thread_queue *q, uint64_t *pos);
/* Passes every published record unread, the producer outside (a forked
 * child's copy of its parent's queue). */
void tq_drop_all(thread_queue *q);
/* Bytes of the queue's memory committed now. */
size_t tq_committed(const thread_queue *q);

#endif
