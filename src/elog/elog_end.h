/* Process end: the modules' hooks, run in order once the host's own end
 * handlers have run. */
#ifndef ELOG_END_H
#define ELOG_END_H

/* Registers the hook with the platform; once, at start-up. */
void elog_end_install(void);

#endif
