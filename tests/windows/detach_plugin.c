/* A plugin DLL that logs through liblog-1 and, in its process detach, waits
 * for the log output, as a plugin that wants its lines written would. At
 * process exit the system has ended liblog-1's writer thread by then. */
#include <windows.h>

#include "VQLOGAPI.h"

__declspec(dllexport) void plugin_log(int n) {
    vqlog_output(ELOG_LVL_INFO, "plugin", NULL, NULL, -1, "plugin line %d", n);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH) vqlog_waitLogOutput();
    return TRUE;
}
