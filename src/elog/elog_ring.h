/* The queue of finished records: a ring of text over address space reserved
 * at start-up and a ring of slots, one per record, that says where each
 * record's bytes lie and how far it has got. Producers take no lock: each
 * claims its record's place with a compare-and-swap, copies its bytes in and
 * commits them. Two readers follow: the file writer, which reads committed
 * bytes in place, and the console stage, which copies out what the file
 * already has. Text memory is committed as records reach it and given back
 * once the ring has drained. */
#ifndef ELOG_RING_H
#define ELOG_RING_H

#include <stddef.h>
#include <stdint.h>

/* The most text the ring holds; less when the system reserves less. */
#define ELOG_ASYNC_OUTPUT_BUF_SIZE (64u * 1024 * 1024)
/* The one-line take's most bytes at a time. */
#define ELOG_ASYNC_TAKE_SIZE 1020
/* The most the file writer takes at a time. */
#define ELOG_ASYNC_RUN_SIZE (512u * 1024)
/* The most that stays committed after a drain. */
#define ELOG_RING_KEEP_COMMITTED (1024u * 1024)
/* The largest record (the lines of a dump, with the notice of lost lines
 * before them); a record must also fit the ring. */
#define ELOG_RING_RECORD_MAX ((1u << 21) - 1)
/* How long a claimed record may stay unfinished before the writer gives it
 * up (its thread stopped inside it). */
#define ELOG_RING_GIVE_UP_MS 2000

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
/* The number of records the ring's slots hold at once. */
size_t elog_ring_slot_count(void);

/* ---- producers -------------------------------------------------------- */

/* A producer's try at the queue's end. */
struct elog_ring_claim {
    uint64_t head;    /* the end looked at */
    uint64_t seen;    /* what its slot held then */
    uint64_t text;    /* once claimed: the record's text position */
    size_t size;
};

enum elog_ring_result { ELOG_RING_CLAIMED, ELOG_RING_RETRY, ELOG_RING_FULL };

/* Looks at the queue's end. A record's time is read after this and before
 * elog_ring_try_claim: a claim succeeds only when no other record was
 * claimed in between, so the queue's order is the order of the stamps.
 * False when the slot's memory cannot be committed. */
bool elog_ring_look(elog_ring_claim *claim);
/* Claims `size` bytes (1 to ELOG_RING_RECORD_MAX) at the end looked at, when
 * they fit with `room_after` bytes still free behind them. A put that may
 * skip the console gives up the console's oldest lines that the file already
 * has before it finds no room. RETRY: another record came first; look again. */
elog_ring_result elog_ring_try_claim(elog_ring_claim *claim, size_t size, size_t room_after,
                                     bool may_skip_console);
/* Whether the claim is still the claimant's: the writer gives up a claim
 * left unfinished too long, and its loss is counted there. Looked at before
 * the copy. */
bool elog_ring_still_claimed(const elog_ring_claim *claim);
/* Copies bytes to `at` bytes into the claimed record. */
void elog_ring_copy(const elog_ring_claim *claim, size_t at, const char *bytes, size_t len);
/* Commits the claimed record; false when the writer gave it up meanwhile:
 * nothing of it is then queued. */
bool elog_ring_commit(const elog_ring_claim *claim);
/* All three for a record of two pieces, back to back, `size` in all. */
bool elog_ring_write(const elog_ring_claim *claim, const char *first, size_t first_len,
                     const char *second, size_t second_len);

/* ---- the file writer ---------------------------------------------------- */

/* The committed bytes from the file's place, at most `bound` of them,
 * ending at a record's end (a first record longer than the bound is cut at
 * it). The bytes stay queued, in place, until elog_ring_consume gives them
 * up. Records given up or skipped at the front are passed first. One thread
 * at a time reads for the file. */
size_t elog_ring_peek(size_t bound, elog_ring_run *run);
void elog_ring_consume(size_t size);
/* The record at the file's place, claimed but still unfinished: given up
 * once it has stayed so for `after_ms` (0: now), so that a thread stopped
 * inside its record no longer holds up the queue. True when one was given
 * up. */
bool elog_ring_give_up_unfinished(uint64_t after_ms);

/* Whether the file's reader has passed every record claimed so far. */
bool elog_ring_file_drained(void);

/* The free text as the file writer sees it: what a put finds once the
 * console's lines that the file already has are given up. */
size_t elog_ring_file_space(void);

/* Marks in one count that never goes back: the end of every record claimed
 * so far, and the file's place (bytes given up by the file writer). A
 * position jump that brings the ring back to its start counts as bytes. */
uint64_t elog_ring_queued_mark(void);
uint64_t elog_ring_file_mark(void);

/* ---- the console stage -------------------------------------------------- */

/* A second reader, attached at start-up. Its take copies out whole records
 * the file already has, so that a stalled console holds no place in the
 * ring, and reports how many lines were skipped for it since its last take:
 * when a line finds no room, the console's oldest lines are given up before
 * the line is dropped. */
void elog_ring_console_attach(bool attached);
size_t elog_ring_console_take(char *buf, size_t size, uint64_t *missed);
/* The mark (as elog_ring_file_mark) up to which the console has taken. */
uint64_t elog_ring_console_mark(void);

/* ---- memory and positions --------------------------------------------- */

/* By the file writer once both readers are empty: brings every position back
 * to the ring's start, so that a host that logs at a steady pace keeps using
 * the same few pages, and gives the text memory beyond what is kept back to
 * the system. */
void elog_ring_rewind(void);
/* Whether a drained ring has memory to give back now. */
bool elog_ring_may_give_back(void);
size_t elog_ring_committed(void);

/* Empties the ring without reading it (a forked child's). */
void elog_ring_reset(void);

#endif
