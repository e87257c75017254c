/*
 * A plugin DLL of a Microsoft-ABI host that logs through liblog-1 and, as
 * plugins do, waits for its lines when it is detached. At process end that
 * detach runs after the system has ended the library's writer thread.
 */
#include <VQLOGAPI.h>

#include "win32_min.h"

/* The DLL's entry point (lld-link /entry). */
BOOL plugin_main(HMODULE module, DWORD reason, void *reserved) {
    (void)module;
    if (reason == DLL_PROCESS_DETACH) {
        vqlog_output(ELOG_LVL_INFO, "plugin", NULL, NULL, -1, "detached: %s",
                     reserved != NULL ? "the process ends" : "unloaded");
        vqlog_waitLogOutput();
    }
    return 1;
}
