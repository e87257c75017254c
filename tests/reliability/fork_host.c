/* A host that forks after start-up. "child_logs": the child logs and waits.
 * "fork_while_logging": another thread of the parent logs without pause
 * while the main thread forks children that each log one record and wait.
 * A child that hangs is ended by its alarm and counted as failed. */
#include "VQLOGAPI.h"

#include <pthread.h>
#include <stdatomic.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILD_SECONDS 5

static int child_ended_well(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static pid_t fork_child(int n, int lines) {
    pid_t child = fork();
    if (child == 0) {
        int i;
        alarm(CHILD_SECONDS);
        for (i = 0; i < lines; i++) {
            vqlog_output(ELOG_LVL_INFO, "child", NULL, NULL, -1, "child %d line %d", n, i);
        }
        vqlog_waitLogOutput();
        _exit(0);
    }
    return child;
}

static int child_logs(void) {
    pid_t child;
    vqlog_init("fork.log");
    vqlog_output(ELOG_LVL_INFO, "parent", NULL, NULL, -1, "parent before fork");
    child = fork_child(0, 3);
    vqlog_output(ELOG_LVL_INFO, "parent", NULL, NULL, -1, "parent after fork");
    vqlog_waitLogOutput();
    return child_ended_well(child) ? 0 : 1;
}

static atomic_int stop_logging;

static void *log_without_pause(void *arg) {
    int n = 0;
    (void)arg;
    while (!stop_logging) vqlog_output(ELOG_LVL_INFO, "parent", NULL, NULL, -1, "busy %d", n++);
    return NULL;
}

static int fork_while_logging(int children) {
    pthread_t logger;
    int failed = 0, n;
    vqlog_init("fork.log");
    pthread_create(&logger, NULL, log_without_pause, NULL);
    for (n = 0; n < children; n++) {
        if (!child_ended_well(fork_child(n, 1))) failed++;
    }
    stop_logging = 1;
    pthread_join(logger, NULL);
    vqlog_waitLogOutput();
    fprintf(stderr, "failed children %d\n", failed);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    const char *scenario = argc > 1 ? argv[1] : "";
    if (strcmp(scenario, "child_logs") == 0) return child_logs();
    if (strcmp(scenario, "fork_while_logging") == 0) return fork_while_logging(20);
    fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
}
