// The worker's wake-up semaphore, shared by every platform and by the unit
// tests' fake platform.
//
// The count is the posts not yet waited for, less the waiters asleep; the
// system's sleep object beneath (semaphore_posix.cpp, semaphore_win32.cpp)
// only carries the wake-ups of sleeping waiters. A post that finds nobody
// asleep is one atomic add and no system call, even while a woken waiter has
// not run yet (a POSIX semaphore's own post enters the kernel for as long as
// its waiter is counted as waiting).
#include "platform.h"

#include "semaphore_sleep.h"

int plat_semaphore_init(plat_semaphore *sem) {
    sem->count.store(0, std::memory_order_relaxed);
    return sleep_object_init(&sem->sleep);
}

void plat_semaphore_wait(plat_semaphore *sem) {
    if (sem->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return;
    sleep_object_wait(&sem->sleep);
}

void plat_semaphore_post(plat_semaphore *sem) {
    if (sem->count.fetch_add(1, std::memory_order_acq_rel) < 0) sleep_object_post(&sem->sleep);
}

// A waiter that times out takes its place in the count back, unless a post
// has already counted it as asleep: that post's wake-up is then on its way
// and is taken, so that it cannot end a later wait early.
bool plat_semaphore_wait_ms(plat_semaphore *sem, int ms) {
    if (sem->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return true;
    if (sleep_object_wait_ms(&sem->sleep, ms)) return true;
    int count = sem->count.load(std::memory_order_acquire);
    while (count < 0) {
        if (sem->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return false;
    }
    sleep_object_wait(&sem->sleep);
    return true;
}
