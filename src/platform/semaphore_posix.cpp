// The semaphore's sleep object on POSIX systems: a POSIX semaphore.
#include "semaphore_sleep.h"

#include <errno.h>
#include <time.h>

int sleep_object_init(plat_sleep_object *sleep) { return sem_init(sleep, 0, 0); }

// A signal interrupting the wait is not a post: wait again.
void sleep_object_wait(plat_sleep_object *sleep) {
    while (sem_wait(sleep) != 0) {
    }
}

void sleep_object_post(plat_sleep_object *sleep) { sem_post(sleep); }

// The deadline on the real-time clock, which the POSIX semaphore takes.
static timespec deadline_in(int ms) {
    timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool sleep_object_wait_ms(plat_sleep_object *sleep, int ms) {
    timespec deadline = deadline_in(ms);
    for (;;) {
        if (sem_timedwait(sleep, &deadline) == 0) return true;
        if (errno == ETIMEDOUT) return false;
    }
}
