/* A service that reopens its log file on SIGHUP, as logrotate's postrotate
 * asks (`kill -HUP $(cat /run/service.pid)`): the handler only calls
 * vqlog_reopen, which is async-signal-safe, and the writer opens the name
 * anew before its next lines. Logs one line every 100 ms, COUNT times (50
 * by default), to sighup.log, or to the name given after the count.
 *
 *   ./sighup_reopen 100 & sleep 1; mv sighup.log sighup.log.1; kill -HUP $!
 */
#define LOG_TAG "service"
#include "VQLOGAPI.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "VQ.h"

static void on_hangup(int signal_number) {
    (void)signal_number;
    vqlog_reopen();
}

int main(int argc, char **argv) {
    int count = argc > 1 ? atoi(argv[1]) : 50;
    vqlog_init(argc > 2 ? argv[2] : "sighup.log");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_hangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, NULL);
    for (int i = 0; i < count; i++) {
        ELOG_I("tick %d", i);
        VQ_SleepMs(100);
    }
    vqlog_waitLogOutput();
    return 0;
}
