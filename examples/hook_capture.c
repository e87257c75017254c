/* A unit test's capture of the log through the line hook: the test sets the
 * hook, runs the code under test, waits for the lines, and checks what was
 * logged by level, tag and text. Exits 0 when the checks pass.
 *
 *   ./hook_capture && echo passed
 */
#define LOG_TAG "capture"
#include "VQLOGAPI.h"

#include <stdio.h>
#include <string.h>

#include "VQ.h"

#define CAPTURE_LINES 64
#define CAPTURE_LINE_MAX 1024

struct captured {
    int level;
    char tag[32];
    char line[CAPTURE_LINE_MAX];
};

/* Written by the hook's thread: an entry is filled, then counted with a
 * release store, so the test's thread that loads the count with acquire
 * reads whole entries. */
static struct captured lines[CAPTURE_LINES];
static int line_count;

static void capture(void *ctx, int level, const char *tag, const char *line, size_t len) {
    (void)ctx;
    int count = __atomic_load_n(&line_count, __ATOMIC_RELAXED);
    if (count >= CAPTURE_LINES) return;
    struct captured *c = &lines[count];
    c->level = level;
    snprintf(c->tag, sizeof c->tag, "%s", tag);
    snprintf(c->line, sizeof c->line, "%.*s", (int)len, line);
    __atomic_store_n(&line_count, count + 1, __ATOMIC_RELEASE);
}

/* The code under test. */
static void connect_to(const char *host, int tries) {
    vqlog_output(ELOG_LVL_WARN, "net", NULL, NULL, -1, "connecting to %s, try %d", host, tries);
    vqlog_output(ELOG_LVL_ERROR, "net", NULL, NULL, -1, "%s refused the connection", host);
}

/* Whether a line of `level` and `tag` containing `text` was captured. */
static int logged(int level, const char *tag, const char *text) {
    int count = __atomic_load_n(&line_count, __ATOMIC_ACQUIRE);
    for (int i = 0; i < count; i++) {
        if (lines[i].level == level && strcmp(lines[i].tag, tag) == 0 && strstr(lines[i].line, text) != NULL) {
            return 1;
        }
    }
    return 0;
}

int main(void) {
    vqlog_init("capture.log");
    vqlog_setLineHook(capture, NULL);
    connect_to("db1", 3);
    /* The wait returns once the lines are in the file and, unless the hook's
     * thread is held up, handed to the hook; a test on a loaded machine
     * waits a little longer for the last one. */
    vqlog_waitLogOutput();
    for (int i = 0; i < 500 && !logged(ELOG_LVL_ERROR, "net", "db1 refused"); i++) VQ_SleepMs(10);
    vqlog_setLineHook(NULL, NULL);

    int failures = 0;
    if (!logged(ELOG_LVL_WARN, "net", "connecting to db1, try 3")) failures++;
    if (!logged(ELOG_LVL_ERROR, "net", "db1 refused the connection")) failures++;
    if (logged(ELOG_LVL_INFO, "net", "db1")) failures++;
    printf("%d lines captured, %d checks failed\n", __atomic_load_n(&line_count, __ATOMIC_ACQUIRE), failures);
    return failures == 0 ? 0 : 1;
}
