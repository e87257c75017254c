// POSIX threads primitives, shared by every platform: Linux has them natively
// and the Windows build takes them from winpthreads.
#include "platform.h"

#include <signal.h>

#include <initializer_list>

int plat_mutex_init(plat_mutex *mutex) { return pthread_mutex_init(mutex, nullptr); }

// The output lock is held for a few hundred nanoseconds at a time: a locker
// that finds it taken tries again for about as long before it sleeps, since
// sleeping costs it, and the holder who must wake it, a system call each.
#define MUTEX_SPIN_TRIES 64

void plat_cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void plat_mutex_lock(plat_mutex *mutex) {
    for (int tries = 0; tries < MUTEX_SPIN_TRIES; tries++) {
        if (pthread_mutex_trylock(mutex) == 0) return;
        plat_cpu_relax();
    }
    pthread_mutex_lock(mutex);
}

bool plat_mutex_trylock(plat_mutex *mutex) { return pthread_mutex_trylock(mutex) == 0; }

void plat_mutex_unlock(plat_mutex *mutex) { pthread_mutex_unlock(mutex); }

void plat_mutex_reinit(plat_mutex *mutex) {
    static const plat_mutex fresh = PLAT_MUTEX_INITIALIZER;
    *mutex = fresh;
}

// The new thread first records a handle of itself, then runs its entry.
static void *run_started(void *arg) {
    plat_thread *thread = static_cast<plat_thread *>(arg);
    thread->handle.store(plat_thread_self_handle(), std::memory_order_release);
    return thread->entry(thread->arg);
}

// The platform's default attributes, detached: default scheduling at normal
// priority, so that the writer never competes with a host's own real-time
// threads, and the default stack, which its console and file output need.
static int start_thread(plat_thread *started) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_started, started);
    pthread_attr_destroy(&attr);
    return rc;
}

bool plat_thread_started(const plat_thread *thread) {
    return thread->handle.load(std::memory_order_acquire) != 0;
}

// A new thread inherits its creator's signal mask: the creator blocks every
// asynchronous signal for the creation and then restores its own mask, so a
// host's handlers and its sigwait threads get them as if the library had no
// threads. The signals a fault raises stay open. Windows has no such
// signals.
#ifndef _WIN32
int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *started) {
    started->entry = entry;
    started->arg = arg;
    started->handle.store(0, std::memory_order_relaxed);
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    int rc = start_thread(started);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}
#else
int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *started) {
    started->entry = entry;
    started->arg = arg;
    started->handle.store(0, std::memory_order_relaxed);
    return start_thread(started);
}
#endif
