// The handlers given to plat_at_process_end, kept alike on every platform;
// each platform runs them from its own end of the process.
#ifndef ELOG_PLATFORM_PROCESS_END_H
#define ELOG_PLATFORM_PROCESS_END_H

void plat_run_process_end_handlers(bool others_gone);

#endif
