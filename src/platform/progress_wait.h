/* The one loop of every wait that goes on while something moves and gives
 * up once it stands still: the host's waits, the process end's wait for the
 * writer and for the locks a thread ended inside may hold, a tap's catching
 * up. Made of the platform's clock and sleeps alone. */
#ifndef PLATFORM_PROGRESS_WAIT_H
#define PLATFORM_PROGRESS_WAIT_H

#include <stdint.h>

#include "platform.h"

enum progress_wait_result { PROGRESS_DONE, PROGRESS_STALLED, PROGRESS_TIMED_OUT };

/* Looks at `done` until it is true, calling `pause` (a sleep, or a wait on
 * something) between looks. Gives up once `progress` has given the same
 * value for `still_ms`, or once `most_ms` have passed (UINT64_MAX: never). */
template <typename Done, typename Progress, typename Pause>
progress_wait_result wait_while_progress(Done &&done, Progress &&progress, Pause &&pause, uint64_t still_ms,
                                         uint64_t most_ms) {
    uint64_t start = plat_monotonic_ms();
    uint64_t seen = progress();
    uint64_t still_since = start;
    while (!done()) {
        uint64_t now = plat_monotonic_ms();
        if (most_ms != UINT64_MAX && now - start >= most_ms) return PROGRESS_TIMED_OUT;
        uint64_t moved = progress();
        if (moved != seen) {
            seen = moved;
            still_since = now;
        } else if (now - still_since >= still_ms) {
            return PROGRESS_STALLED;
        }
        pause();
    }
    return PROGRESS_DONE;
}

#endif
