/* The merge: every queue's records, taken into one run of text in the order
 * of their stamps. A producer inside a record stamped earlier than the next
 * record holds the run back, for at most the hold time per record; a record
 * handed in after the run passed its stamp takes the last stamp written. One
 * thread merges at a time (the writer, or the process end in its place). */
#ifndef WRITER_MERGE_H
#define WRITER_MERGE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

/* Lines lost before the run's next line, for the notice that tells them. */
struct merge_losses {
    uint64_t full;        /* found their queue or the budget full */
    uint64_t reentered;   /* made by a signal handler inside the library's output */
    uint64_t unfinished;  /* left unfinished by a thread that stopped or ended inside one */
    bool any() const { return full != 0 || reentered != 0 || unfinished != 0; }
};

/* Writes the notice of `losses` into `buf` (a line buffer), showing the
 * time text given, or the time now when `time_len` is 0; its length. */
typedef size_t (*merge_notice_maker)(char *buf, const merge_losses &losses, const char *time_text,
                                     size_t time_len);
void merge_set_notice_maker(merge_notice_maker maker);

struct merge_run {
    char *buf;
    size_t cap;    /* at least TQ_RECORD_MAX and two notices */
    size_t bound;  /* a run ends once it holds this much */
    size_t len;
    size_t lines;  /* records and notices in the run */
    bool held;     /* a producer inside an earlier record held the rest back */
    std::atomic<size_t> *filled; /* when set: `len` as the run fills, for a crash */
};

/* Takes records into the run while they fit its bound. `hold_ms`: how long
 * a producer inside a record may hold the run (0: not at all). */
void merge_take(merge_run *run, uint64_t now_ms, uint64_t hold_ms);
/* The notice of every loss not yet told, into the run: the queues' own and
 * `others` besides, which are then told. */
void merge_tell_losses(merge_run *run, merge_losses *others);
/* Whether every queue is read empty. Frees the retired queues found empty. */
bool merge_all_drained(void);
/* Lines the queues lost for want of room and the merge has not yet told. */
uint64_t merge_untold_full(void);
/* Records whose producers are inside them right now (at process end). */
uint64_t merge_count_inside(void);
/* Gives the memory of queues found empty back: a retired one's at once, an
 * owned one's once it has held more than one step for `idle_ms` without a
 * record. Bytes given back. */
size_t merge_give_back(uint64_t now_ms, uint64_t idle_ms);
/* At a crash: every queue's records not yet passed, in stamp order, to
 * `write`, whatever the writer is doing; only reads. */
void merge_write_at_crash(void (*write)(const char *text, size_t size));
/* Forgets every queue's state, their losses told (a forked child). */
void merge_reset(void);

#endif
