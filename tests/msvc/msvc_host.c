/*
 * A host program as Microsoft's toolchain builds them (x86_64-pc-windows-msvc,
 * its calling convention and data model), linked against the installed
 * liblog-1.lib and libvq-1.lib. It runs the scenario named on its command
 * line; run_case.sh checks what it leaves in its log file.
 */
#define LOG_TAG "msvc"
#include <VQLOGAPI.h>
#include <VQ.h>

#include "conversions.h"
#include "host_rt.h"

enum table_kind { TABLE_CONVERSIONS, TABLE_LONG_DOUBLE, TABLE_WIDE };

struct table_job {
    int thread;
    enum table_kind kind;
};

/* Every 8 records the thread wakes the writer and waits for the queue to
 * drain, so that four threads never hold more than the queue takes. */
static void pace(int *row) {
    if (++*row % 8 == 0) {
        vqlog_flush();
        vqlog_waitLogOutput();
    }
}

/* One thread's pass over a table: each record is "t<thread> r<row> " and the
 * row's own text. */
static DWORD emit_table(void *argument) {
    const struct table_job *job = (const struct table_job *)argument;
    int t = job->thread;
    int row = 0;
    vqlog_init(HOST_LOG_NAME);  /* started already: does nothing */
#define ROW(format, ...)                                                                  \
    vqlog_output(ELOG_LVL_INFO, LOG_TAG, NULL, NULL, -1, "t%d r%02d " format, t, row, \
                 __VA_ARGS__);                                                             \
    pace(&row);
#define PTR(format, reference, value) ROW(format, (void *)(uintptr_t)(value))
#define WIDE(expected, ...) ROW(__VA_ARGS__)
    if (job->kind == TABLE_LONG_DOUBLE) {
        VQLOG_LONG_DOUBLE_CONVERSIONS(ROW, PTR)
    } else if (job->kind == TABLE_WIDE) {
        VQLOG_WIDE_CONVERSIONS(WIDE)
    } else {
        VQLOG_CONVERSIONS(ROW, PTR)
    }
#undef ROW
#undef PTR
#undef WIDE
    vqlog_flush();
    if (t == 0) {
        vqlog_ErrLog();
    } else {
        vqlog_waitLogOutput();
    }
    return 0;
}

/* Four threads log the table; then a reset and a second start-up, which
 * keeps the first file. */
static int run_table(enum table_kind kind) {
    struct table_job jobs[4];
    void *arguments[4];
    int t;
    VQ_AddError(HOST_ERROR_TEXT);
    vqlog_init(HOST_LOG_NAME);
    for (t = 0; t < 4; t++) {
        jobs[t].thread = t;
        jobs[t].kind = kind;
        arguments[t] = &jobs[t];
    }
    host_run_threads(4, emit_table, arguments);
    vqlog_reset();
    vqlog_init("other.log");
    ELOG_I("after reset %s", "into the first file");
    vqlog_waitLogOutput();
    return 0;
}

static DWORD emit_burst(void *argument) {
    int t = (int)(intptr_t)argument;
    int n;
    for (n = 0; n < BURST_LINES; n++) ELOG_I(BURST_FORMAT, t, n);
    return 0;
}

/* BURST_THREADS threads log a burst; the host then ends without waiting,
 * as a program returning from main does. */
static int burst_and_end(void) {
    void *arguments[BURST_THREADS];
    int t;
    vqlog_init(HOST_LOG_NAME);
    for (t = 0; t < BURST_THREADS; t++) arguments[t] = (void *)(intptr_t)t;
    host_run_threads(BURST_THREADS, emit_burst, arguments);
    return 0;
}

/* One thread's burst into a log file with a UTF-8 name. */
static int utf8_name(void) {
    vqlog_init(HOST_UTF8_LOG_NAME);
    emit_burst((void *)(intptr_t)0);
    vqlog_waitLogOutput();
    return 0;
}

int host_main(const char *argument) {
    if (host_streq(argument, "conversions")) return run_table(TABLE_CONVERSIONS);
    if (host_streq(argument, "long_double")) return run_table(TABLE_LONG_DOUBLE);
    if (host_streq(argument, "wide")) return run_table(TABLE_WIDE);
    if (host_streq(argument, "utf8_name")) return utf8_name();
    if (host_streq(argument, "exit_without_wait")) return burst_and_end();
    if (host_streq(argument, "wait_in_plugin_detach")) {
        /* The plugin waits for the queue in its process detach, which runs
         * after the system has ended the writer thread. */
        if (LoadLibraryA("msvc_plugin.dll") == NULL) host_fail("cannot load msvc_plugin.dll");
        return burst_and_end();
    }
    host_say("usage: msvc_host conversions|long_double|wide|utf8_name|exit_without_wait|wait_in_plugin_detach");
    return 2;
}
