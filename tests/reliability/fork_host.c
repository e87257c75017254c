/* A host that forks after start-up. "child_logs": the child logs and waits.
 * "fork_while_logging": another thread of the parent logs without pause
 * while the main thread forks children that each log one record and wait.
 * "rotate_together": children forked at once each log 3,000 records while a
 * parent thread logs as many, so that parent and children rotate the same
 * chain.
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

#define TOGETHER_CHILDREN 6
#define TOGETHER_LINES 3000

static void *log_as_many_as_a_child(void *arg) {
    int n;
    (void)arg;
    for (n = 0; n < TOGETHER_LINES; n++) vqlog_output(ELOG_LVL_INFO, "parent", NULL, NULL, -1, "parent line %d", n);
    return NULL;
}

static int rotate_together(void) {
    pthread_t logger;
    pid_t children[TOGETHER_CHILDREN];
    int failed = 0, n;
    vqlog_init("fork.log");
    pthread_create(&logger, NULL, log_as_many_as_a_child, NULL);
    for (n = 0; n < TOGETHER_CHILDREN; n++) children[n] = fork_child(n, TOGETHER_LINES);
    for (n = 0; n < TOGETHER_CHILDREN; n++) {
        if (!child_ended_well(children[n])) failed++;
    }
    pthread_join(logger, NULL);
    vqlog_waitLogOutput();
    fprintf(stderr, "failed children %d\n", failed);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    const char *scenario = argc > 1 ? argv[1] : "";
    if (strcmp(scenario, "child_logs") == 0) return child_logs();
    if (strcmp(scenario, "fork_while_logging") == 0) return fork_while_logging(20);
    if (strcmp(scenario, "rotate_together") == 0) return rotate_together();
    fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
}
