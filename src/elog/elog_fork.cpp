// fork(): each module takes and lets go of its own locks. None of them is a
// lock held across I/O, so a fork never waits on storage or the console.
#include "elog_fork.h"

#include <atomic>

#include "elog_async.h"
#include "elog_console.h"
#include "platform/platform.h"

static void (*outer_before_fork)(void);
static void (*outer_after_fork)(void);

static void before_fork(void) {
    outer_before_fork();
    elog_async_before_fork();
}

static void after_fork_in_parent(void) {
    elog_async_after_fork_in_parent();
    outer_after_fork();
}

static void after_fork_in_child(void) {
    elog_async_after_fork_in_child();
    elog_console_after_fork_in_child();
    outer_after_fork();
}

void elog_fork_install(void (*outer_before)(void), void (*outer_after)(void)) {
    static std::atomic<bool> installed;
    if (installed.exchange(true)) return;
    outer_before_fork = outer_before;
    outer_after_fork = outer_after;
    plat_at_fork(before_fork, after_fork_in_parent, after_fork_in_child);
}
