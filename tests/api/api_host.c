/* A host program for the exported-interface tests: runs one scenario named
 * on its command line through the public header, then reports on standard
 * error what the platform library counted ("sleeps N", "live N"). The test
 * captures its standard output and reads the log file it leaves. */
#define LOG_TAG "host"
#include "VQLOGAPI.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "VQ_test_hooks.h"

static void report(void) {
    fprintf(stderr, "sleeps %d\nlive %d\n", (int)VQ_SleepCount(), (int)VQ_DebugLiveBlocks());
}

static void every_level(void) {
    ELOG_A("assert %d", 0);
    ELOG_E("error %d", 1);
    ELOG_W("warn %d", 2);
    ELOG_I("info %d", 3);
    ELOG_D("debug %d", 4);
    ELOG_V("verbose %d", 5);
}

static void startup(void) {
    vqlog_init("host.log");
    every_level();
    vqlog_waitLogOutput();
}

static void second_init(void) {
    vqlog_init("first.log");
    vqlog_init("second.log");
    ELOG_I("after second init");
    vqlog_waitLogOutput();
}

static void reset_init(void) {
    vqlog_init("first.log");
    ELOG_I("before reset");
    vqlog_reset();
    ELOG_I("while re-armed");
    vqlog_init("second.log");
    ELOG_I("after reset");
    vqlog_waitLogOutput();
}

/* Waiting with nothing queued, before and after start-up, never sleeps. */
static void wait_drained(void) {
    vqlog_waitLogOutput();
    vqlog_init("host.log");
    vqlog_waitLogOutput();
    vqlog_flush();
    vqlog_waitLogOutput();
}

static void flush_before_init(void) {
    vqlog_flush();
    vqlog_init("host.log");
    ELOG_I("after flush");
    vqlog_waitLogOutput();
}

static void errlog_percent(void) {
    VQ_AddError("disk 100% full: %s %d %n");
    VQ_AddError(" (second error)");
    vqlog_init("host.log");
    vqlog_ErrLog();
}

/* A Windows text's CR LF, several lines, blank and empty ones. */
static void errlog_lines(void) {
    VQ_AddError("Access denied.\r\n");
    VQ_AddError("first line\r\nsecond line \n\n  \t\r\n\r\rthird\rfourth\t\r\n");
    vqlog_init("host.log");
    vqlog_ErrLog();
}

static void errlog_empty(void) {
    vqlog_init("host.log");
    vqlog_ErrLog();
}

/* The failed allocation logs nothing; the text is still there afterwards. */
static void errlog_alloc_fails(void) {
    VQ_AddError("kept for later");
    VQ_DebugFailNextAllocs(1);
    vqlog_init("host.log");
    vqlog_ErrLog();
    ELOG_I("between");
    vqlog_ErrLog();
}

static void before_init(void) {
    ELOG_E("dropped before init");
    VQ_AddError("fetched before init");
    vqlog_ErrLog();
    vqlog_init("host.log");
    ELOG_I("first after init");
    vqlog_ErrLog();
}

/* ---- threads ---- */

struct burst {
    int thread;
    int round;
    int records;
    int pad;
};

#define PAD_MAX 960
static char padding[PAD_MAX + 1];

/* Every record names its thread, round and number; the padding gives it its
 * length. */
static void *emit_burst(void *arg) {
    const struct burst *b = (const struct burst *)arg;
    int n;
    for (n = 0; n < b->records; n++) {
        vqlog_output(ELOG_LVL_INFO, "burst", NULL, NULL, -1, "t%02d r%04d n%04d %.*s", b->thread,
                     b->round, n, b->pad, padding);
    }
    return NULL;
}

/* `rounds` rounds of `threads` threads with `records` records each; with
 * `wait` set the host waits for the ring after each round. */
static void run_threads(int threads, int rounds, int records, int pad, int wait) {
    pthread_t ids[64];
    struct burst bursts[64];
    int round, t;
    if (threads > 64) threads = 64;
    if (pad > PAD_MAX) pad = PAD_MAX;
    memset(padding, '.', PAD_MAX);
    vqlog_init("host.log");
    for (round = 0; round < rounds; round++) {
        for (t = 0; t < threads; t++) {
            struct burst b = {t, round, records, pad};
            bursts[t] = b;
            pthread_create(&ids[t], NULL, emit_burst, &bursts[t]);
        }
        for (t = 0; t < threads; t++) pthread_join(ids[t], NULL);
        if (wait) vqlog_waitLogOutput();
    }
    vqlog_waitLogOutput();
}

/* The threads of run_threads, joined, and then the return from main without
 * any wait: the end of the process must write what they queued. */
static void run_threads_no_wait(int threads, int records, int pad) {
    pthread_t ids[64];
    struct burst bursts[64];
    int t;
    if (threads > 64) threads = 64;
    if (pad > PAD_MAX) pad = PAD_MAX;
    memset(padding, '.', PAD_MAX);
    vqlog_init("host.log");
    for (t = 0; t < threads; t++) {
        struct burst b = {t, 0, records, pad};
        bursts[t] = b;
        pthread_create(&ids[t], NULL, emit_burst, &bursts[t]);
    }
    for (t = 0; t < threads; t++) pthread_join(ids[t], NULL);
}

/* A thread that logs for about two seconds, pausing a millisecond every 20
 * records so that the queue never fills (a full queue would drop the main
 * thread's line); the wait of the main thread, meanwhile, must return while
 * it still runs. */
static atomic_int logger_running = 1;

static void *log_for_two_seconds(void *arg) {
    time_t start = time(NULL);
    int n = 0;
    (void)arg;
    while (time(NULL) - start < 2) {
        vqlog_output(ELOG_LVL_INFO, "busy", NULL, NULL, -1, "busy n%d", n++);
        if (n % 20 == 0) VQ_SleepMs(1);
    }
    logger_running = 0;
    return NULL;
}

static void wait_while_logging(void) {
    pthread_t logger;
    int running;
    vqlog_init("host.log");
    pthread_create(&logger, NULL, log_for_two_seconds, NULL);
    VQ_SleepMs(100);
    ELOG_I("before the wait");
    vqlog_waitLogOutput();
    running = logger_running;
    pthread_join(logger, NULL);
    vqlog_waitLogOutput();
    fprintf(stderr, "logger running after wait %d\n", running);
}

static const struct {
    const char *name;
    void (*run)(void);
} scenarios[] = {
    {"startup", startup},
    {"second_init", second_init},
    {"reset_init", reset_init},
    {"wait_drained", wait_drained},
    {"flush_before_init", flush_before_init},
    {"errlog_percent", errlog_percent},
    {"errlog_lines", errlog_lines},
    {"errlog_empty", errlog_empty},
    {"errlog_alloc_fails", errlog_alloc_fails},
    {"before_init", before_init},
    {"wait_while_logging", wait_while_logging},
};

/* Runs the named scenario; "threads" takes the numbers of run_threads,
 * "threads_no_wait" those of run_threads_no_wait. */
int main(int argc, char **argv) {
    const char *scenario = argc > 1 ? argv[1] : "";
    size_t i;
    if (strcmp(scenario, "threads") == 0 && argc == 7) {
        run_threads(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
        report();
        return 0;
    }
    if (strcmp(scenario, "threads_no_wait") == 0 && argc == 5) {
        run_threads_no_wait(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
        return 0;
    }
    for (i = 0; i < sizeof scenarios / sizeof scenarios[0]; i++) {
        if (strcmp(scenario, scenarios[i].name) == 0) {
            scenarios[i].run();
            report();
            return 0;
        }
    }
    fprintf(stderr, "unknown scenario %s\n", scenario);
    return 2;
}
