// The worker's wake-up semaphore, shared by every platform and by the unit
// tests' fake platform.
//
// The count is the posts not yet waited for, less the waiters asleep; the
// POSIX semaphore beneath only carries the wake-ups of sleeping waiters. A
// post that finds nobody asleep is one atomic add and no system call, even
// while a woken waiter has not run yet (a POSIX semaphore's own post enters
// the kernel for as long as its waiter is counted as waiting).
#include "platform.h"

#include <errno.h>
#include <time.h>

int plat_semaphore_init(plat_semaphore *sem) {
    sem->count.store(0, std::memory_order_relaxed);
    return sem_init(&sem->sleep, 0, 0);
}

void plat_semaphore_wait(plat_semaphore *sem) {
    if (sem->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return;
    // A signal interrupting the wait is not a post: wait again.
    while (sem_wait(&sem->sleep) != 0) {
    }
}

void plat_semaphore_post(plat_semaphore *sem) {
    if (sem->count.fetch_add(1, std::memory_order_acq_rel) < 0) sem_post(&sem->sleep);
}

// The deadline on the real-time clock, which every platform's semaphore
// takes.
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

// A waiter that times out takes its place in the count back, unless a post
// has already counted it as asleep: that post's wake-up is then on its way
// and is taken, so that it cannot end a later wait early.
bool plat_semaphore_wait_ms(plat_semaphore *sem, int ms) {
    if (sem->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return true;
    timespec deadline = deadline_in(ms);
    for (;;) {
        if (sem_timedwait(&sem->sleep, &deadline) == 0) return true;
        if (errno != ETIMEDOUT) continue;
        int count = sem->count.load(std::memory_order_acquire);
        while (count < 0) {
            if (sem->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return false;
        }
        while (sem_wait(&sem->sleep) != 0) {
        }
        return true;
    }
}
