// The console stage: the writer's runs, printed by a tap of their own.
#include "elog_console.h"

#include "elog.h"
#include "elog_port.h"
#include "writer/tap.h"
#include "writer/writer.h"

// How long a wait and the process end give the console to catch up, and how
// long a console that prints nothing meanwhile is waited for.
#define CONSOLE_WAIT_MS 1000
#define CONSOLE_END_WAIT_MS 300
#define CONSOLE_STILL_MS 50

static tap console_tap;

static size_t skipped_notice(char *buf, uint64_t count) {
    return elog_drop_notice(buf, count, "lines not shown on the console (console too slow)", elog_port_time_stamp());
}

void elog_console_start(void) {
    if (!elog_port_console_enabled()) return;
    console_tap.sink = elog_port_output_console;
    console_tap.notice = skipped_notice;
    if (tap_start(&console_tap)) writer_add_tap(&console_tap);
}

void elog_console_wait(void) { tap_wait(&console_tap, CONSOLE_WAIT_MS, CONSOLE_STILL_MS); }

void elog_console_at_process_end(bool others_gone) {
    if (!others_gone) tap_wait(&console_tap, CONSOLE_END_WAIT_MS, CONSOLE_STILL_MS);
}

void elog_console_after_fork_in_child(void) { tap_after_fork_in_child(&console_tap); }
