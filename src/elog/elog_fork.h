/* fork(): the modules' hooks, run in the order of their locks. */
#ifndef ELOG_FORK_H
#define ELOG_FORK_H

/* Registers the hooks once; the outermost module (start-up) passes its own,
 * which run first before the fork and last after it. */
void elog_fork_install(void (*outer_before)(void), void (*outer_after)(void));

#endif
