/* The console stage: a thread of its own that prints the queued lines to
 * the console after the writer has put them in the file. A console that
 * stalls holds up nothing else; lines it falls too far behind on are skipped
 * for it (elog_ring), and it then prints one line saying how many. */
#ifndef ELOG_CONSOLE_H
#define ELOG_CONSOLE_H

#include <stdint.h>

/* Starts the stage when the port has a console; without one the ring has
 * no second reader and nothing of this stage runs. */
void elog_console_start(void);
/* New lines are in the file: wakes the stage when it sleeps. */
void elog_console_notice(void);
/* For a wait whose lines are in the file: a bounded time for the console to
 * print them too, cut short when it prints nothing for a while (stalled). */
void elog_console_wait_for(uint64_t mark);
/* At process end: a short, bounded time to print what is left. */
void elog_console_at_process_end(bool others_gone);
void elog_console_after_fork_in_child(void);

#endif
