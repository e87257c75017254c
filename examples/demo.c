/* The demo host. Without arguments, four threads emit records at every level
 * through the header's macros, then the platform library's error text goes
 * into the log with vqlog_ErrLog. With --stdin, every line of standard input
 * becomes one record. Either way the log file is demo.log in the current
 * directory, unless a name (at most 19 characters) is given last. */
#define LOG_TAG "demo"
#include "VQLOGAPI.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "VQ.h"

#define WORKERS 4
#define LINE_MAX_BYTES 1024

static void *worker(void *arg) {
    int id = *(const int *)arg;
    ELOG_A("worker %d: assert records show every piece", id);
    ELOG_E("worker %d: error records show all but the process", id);
    ELOG_W("worker %d: warning, %d%% of the quota used", id, 80 + id);
    ELOG_I("worker %d: info records show level, time, thread and tag", id);
    ELOG_D("worker %d: debug records show all but the function", id);
    ELOG_V("worker %d: verbose, value %.3f", id, id / 3.0);
    return NULL;
}

static void run_workers(void) {
    pthread_t threads[WORKERS];
    int ids[WORKERS];
    int i;
    for (i = 0; i < WORKERS; i++) {
        ids[i] = i + 1;
        pthread_create(&threads[i], NULL, worker, &ids[i]);
    }
    for (i = 0; i < WORKERS; i++) pthread_join(threads[i], NULL);
    VQ_AddError("demo: device 3 did not answer (code 0x2f)");
    vqlog_ErrLog();
}

/* Reads one line of at most LINE_MAX_BYTES - 1 bytes without its line end;
 * the rest of a longer line is skipped. Returns 0 at the end of input. */
static int read_line(char *line) {
    size_t len;
    if (fgets(line, LINE_MAX_BYTES, stdin) == NULL) return 0;
    len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') {
        line[--len] = '\0';
    } else {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    return 1;
}

/* The queue holds far more than a pipe delivers between two looks of the
 * writer: one wait at the end is enough. */
static void log_stdin(void) {
    char line[LINE_MAX_BYTES];
    while (read_line(line)) ELOG_I("%s", line);
}

int main(int argc, char **argv) {
    int from_stdin = argc > 1 && strcmp(argv[1], "--stdin") == 0;
    const char *log_name = argc > 1 + from_stdin ? argv[1 + from_stdin] : "demo.log";
    vqlog_init(log_name);
    if (from_stdin) {
        log_stdin();
    } else {
        run_workers();
    }
    vqlog_waitLogOutput();
    return 0;
}
