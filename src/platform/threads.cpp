// POSIX threads primitives, shared by every platform: Linux has them natively
// and the Windows build takes them from winpthreads.
#include "platform.h"

#include <signal.h>

int plat_mutex_init(plat_mutex *mutex) { return pthread_mutex_init(mutex, nullptr); }

// The output lock is held for a few hundred nanoseconds at a time: a locker
// that finds it taken tries again for about as long before it sleeps, since
// sleeping costs it, and the holder who must wake it, a system call each.
#define MUTEX_SPIN_TRIES 64

// Tells the processor that this is a spin-wait loop.
static inline void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void plat_mutex_lock(plat_mutex *mutex) {
    for (int tries = 0; tries < MUTEX_SPIN_TRIES; tries++) {
        if (pthread_mutex_trylock(mutex) == 0) return;
        cpu_relax();
    }
    pthread_mutex_lock(mutex);
}

bool plat_mutex_trylock(plat_mutex *mutex) { return pthread_mutex_trylock(mutex) == 0; }

void plat_mutex_unlock(plat_mutex *mutex) { pthread_mutex_unlock(mutex); }

// The platform's default attributes, detached: default scheduling at normal
// priority, so that the writer never competes with a host's own real-time
// threads, and the default stack, which its console and file output need.
static int start_thread(void *(*entry)(void *), void *arg, plat_thread *started) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    if (rc == 0) started->handle = plat_thread_handle_of(thread);
    return rc;
}

// The library's threads never take SIGPIPE: a console write to a pipe whose
// reader has gone then fails, and is ignored, instead of ending the host. A
// new thread inherits its creator's mask, so the creator blocks the signal
// for the creation and then restores its own mask. Windows has no such
// signal: the write just fails.
#ifndef _WIN32
int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *started) {
    sigset_t pipe;
    sigset_t saved;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    int rc = start_thread(entry, arg, started);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}
#else
int plat_thread_start_detached(void *(*entry)(void *), void *arg, plat_thread *started) {
    return start_thread(entry, arg, started);
}
#endif
