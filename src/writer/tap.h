/* A tap: a stage of its own thread that gets a copy of each run the writer
 * has written to the file and passes it on (to the console, to a host's
 * line hook). The copies wait in a queue of the tap's own, the writer its
 * producer, within a budget of the tap's: a tap that falls behind by the
 * whole budget skips runs and says how many lines it skipped. It never holds
 * up the file. */
#ifndef WRITER_TAP_H
#define WRITER_TAP_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/platform.h"
#include "queue/thread_queue.h"

/* The most a tap keeps of runs it has not yet passed on. */
#define TAP_BUDGET (64u * 1024 * 1024)

/* Passes `size` bytes of whole lines on. */
typedef void (*tap_sink)(const char *text, size_t size);
/* Makes the line that tells `count` lines skipped into `buf` (a line
 * buffer): its length. */
typedef size_t (*tap_skip_notice)(char *buf, uint64_t count);

struct tap {
    tap_sink sink;
    tap_skip_notice notice;
    thread_queue queue;
    tq_budget budget;
    /* Runs fed (skipped ones included) and passed on. */
    std::atomic<uint64_t> fed;
    std::atomic<uint64_t> passed;
    uint64_t skipped_untold; /* the writer's: lines skipped, told once there is room */
    char notice_line[1024];  /* the tap thread's */
    std::atomic<bool> running;
    plat_semaphore sem;
    plat_thread thread;
};

/* Starts the tap's thread; false when it cannot (the tap then stays off). */
bool tap_start(tap *t);
/* By the writer: a copy of a run of `lines` lines, or, when the tap has no
 * room for it, a count of lines skipped. */
void tap_feed(tap *t, const char *text, size_t size, size_t lines);
/* Waits while the tap passes on what was fed before, at most `most_ms`; a
 * tap that passes on nothing for `still_ms` is left behind. */
void tap_wait(tap *t, int most_ms, int still_ms);
/* A forked child has no tap thread. */
void tap_after_fork_in_child(tap *t);

#endif
