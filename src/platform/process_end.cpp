// The process-end handlers: given at start-up on one thread, run once by the
// platform's end of the process, the last one given first.
#include "platform.h"

#include "process_end.h"

static void (*handlers[PLAT_PROCESS_END_HANDLERS])(bool);
static int handler_count;

void plat_at_process_end(void (*handler)(bool others_gone)) {
    for (int i = 0; i < handler_count; i++) {
        if (handlers[i] == handler) return;
    }
    if (handler_count < PLAT_PROCESS_END_HANDLERS) handlers[handler_count++] = handler;
}

void plat_run_process_end_handlers(bool others_gone) {
    for (int i = handler_count; i > 0; i--) handlers[i - 1](others_gone);
}
