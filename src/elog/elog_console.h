/* The console stage: a tap of the writer's (writer/tap.h) that prints each
 * run to the console after the writer has put it in the file. A console
 * that blocks holds up nothing but itself; one that falls behind skips runs
 * and says how many lines it skipped. */
#ifndef ELOG_CONSOLE_H
#define ELOG_CONSOLE_H

/* Starts the stage when the port has a console. */
void elog_console_start(void);
/* For a wait whose lines are in the file: a bounded time for the console to
 * print them too. */
void elog_console_wait(void);
void elog_console_at_process_end(bool others_gone);
void elog_console_after_fork_in_child(void);

#endif
