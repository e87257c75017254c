// Process end: the file first, so that every line and the count of lost ones
// is in it; then the console gets a short time to catch up. A crash writes
// what is queued to the file before the process dies (VQLOG_CRASH=off: not).
#include "elog_end.h"

#include "elog_async.h"
#include "elog_config.h"
#include "elog_console.h"
#include "platform/platform.h"
#include "writer/writer.h"

static void at_process_end(bool others_gone) {
    elog_async_at_process_end(others_gone);
    elog_console_at_process_end(others_gone);
}

void elog_end_install(void) {
    plat_at_process_end(at_process_end);
    if (elog_config_crash_writes()) plat_on_crash(writer_write_at_crash);
}
