// The worker's wake-up semaphore, shared by every platform and by the unit
// tests' fake platform.
//
// The count is the posts not yet waited for, less the waiters asleep; the
// POSIX semaphore beneath only carries the wake-ups of sleeping waiters. A
// post that finds nobody asleep is one atomic add and no system call, even
// while a woken waiter has not run yet (a POSIX semaphore's own post enters
// the kernel for as long as its waiter is counted as waiting).
#include "platform.h"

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
