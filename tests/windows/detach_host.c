/* Logs through the plugin DLL of detach_plugin.c and returns from main
 * without waiting: the plugin's process detach waits, after the system has
 * ended the writer thread. The process must end, and every line must be in
 * the log file. */
#include <stdlib.h>

#include "VQLOGAPI.h"

__declspec(dllimport) void plugin_log(int n);

int main(int argc, char **argv) {
    int lines = argc > 1 ? atoi(argv[1]) : 200;
    int n;
    vqlog_init("detach.log");
    for (n = 0; n < lines; n++) plugin_log(n);
    return 0;
}
