/* A host built with -fsanitize=thread against a library built without it:
 * eight threads log 10,000 lines each (without the suppressions, enough for
 * a report in every run), the host waits, then counts the lines in its log
 * file. Its exit status is 0 when all are there; the sanitizer ends it with
 * its own status at its first report. The log file goes to a scratch
 * directory of the run's own. */
#define LOG_TAG "tsan"
#include "VQLOGAPI.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define THREADS 8
#define LINES 10000

static void *emit(void *arg) {
    for (int i = 0; i < LINES; i++) ELOG_I("thread %ld line %d", (long)(size_t)arg, i);
    return NULL;
}

static int count_lines(const char *path) {
    FILE *in = fopen(path, "r");
    if (in == NULL) return -1;
    int lines = 0;
    for (int c; (c = getc(in)) != EOF;) lines += c == '\n';
    fclose(in);
    return lines;
}

int main(void) {
    char dir[] = "/tmp/vqlog-tsan-XXXXXX";
    if (mkdtemp(dir) == NULL || chdir(dir) != 0) return 2;
    vqlog_init("tsan.log");
    pthread_t threads[THREADS];
    for (long t = 0; t < THREADS; t++) pthread_create(&threads[t], NULL, emit, (void *)(size_t)t);
    for (int t = 0; t < THREADS; t++) pthread_join(threads[t], NULL);
    vqlog_waitLogOutput();
    int lines = count_lines("tsan.log");
    fprintf(stderr, "lines %d of %d\n", lines, THREADS * LINES);
    unlink("tsan.log");
    if (chdir("/") != 0 || rmdir(dir) != 0) return 3;
    return lines == THREADS * LINES ? 0 : 1;
}
