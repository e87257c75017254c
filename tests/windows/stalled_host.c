/* Logs N numbered lines, then ends in one of the ways a host ends: "wait"
 * (a wait, then a return from main), "return" (a return without a wait) or
 * "exit_thread" (exit from another thread). Run with standard output a pipe
 * that nobody reads. */
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "VQLOGAPI.h"

static DWORD WINAPI exit_here(LPVOID arg) {
    (void)arg;
    exit(0);
}

int main(int argc, char **argv) {
    int lines = argc > 2 ? atoi(argv[1]) : 1000;
    const char *ending = argc > 2 ? argv[2] : "wait";
    int n;
    vqlog_init("end.log");
    for (n = 0; n < lines; n++) {
        vqlog_output(ELOG_LVL_INFO, "end", NULL, NULL, -1, "line %06d of %d %s", n, lines,
                     "................................................................");
    }
    if (strcmp(ending, "exit_thread") == 0) {
        CreateThread(NULL, 0, exit_here, NULL, 0, NULL);
        for (;;) Sleep(1000);
    }
    if (strcmp(ending, "wait") == 0) vqlog_waitLogOutput();
    return 0;
}
