// The console stage. It copies its lines out of the ring, a bounded piece
// at a time, and prints them outside every lock.
#include "elog_console.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_async.h"
#include "elog_hook.h"
#include "elog_port.h"
#include "elog_ring.h"
#include "platform/platform.h"

#define CONSOLE_TAKE_SIZE (32u * 1024)
// How long a wait and the process end give the console to catch up, and how
// long a console that prints nothing meanwhile is waited for.
#define CONSOLE_WAIT_MS 1000
#define CONSOLE_END_WAIT_MS 300
#define CONSOLE_STILL_MS 50
#define CONSOLE_POLL_MS 1

static plat_semaphore console_sem;
static plat_thread console_thread;
static std::atomic<bool> console_running;
// The mark (elog_async_queued_mark) up to which the console has printed or
// skipped every record.
static std::atomic<uint64_t> printed_to;
static char console_buf[CONSOLE_TAKE_SIZE];
static char missed_line[ELOG_LINE_BUF_SIZE];

// The next piece, with the line telling lines skipped before it. True while
// there was anything to print.
static bool print_next(void) {
    uint64_t missed = 0;
    size_t missed_len = 0;
    size_t size = elog_ring_console_take(console_buf, sizeof console_buf, &missed);
    uint64_t taken_to = elog_ring_console_mark();
    if (missed != 0) {
        missed_len = elog_drop_notice(missed_line, missed, "lines not shown on the console (console too slow)",
                                      elog_port_time_stamp());
    }
    if (missed_len != 0) elog_port_output_console(missed_line, missed_len);
    if (size != 0) elog_port_output_console(console_buf, size);
    elog_hook_lines(console_buf, size);
    printed_to.store(taken_to, std::memory_order_release);
    return size != 0 || missed_len != 0;
}

static void *console_stage(void *) {
    for (;;) {
        plat_semaphore_wait(&console_sem);
        while (print_next()) {
        }
    }
    return nullptr;
}

void elog_console_start(void) {
    if (plat_semaphore_init(&console_sem) != 0) return;
    elog_ring_console_attach(true);
    if (plat_thread_start_detached(console_stage, nullptr, &console_thread) != 0) {
        elog_ring_console_attach(false);
        return;
    }
    console_running.store(true, std::memory_order_release);
}

void elog_console_notice(void) {
    if (console_running.load(std::memory_order_acquire)) plat_semaphore_post(&console_sem);
}

// Waits while the console prints towards `mark`, at most `most_ms`; a
// console that prints nothing for CONSOLE_STILL_MS is left behind.
static void wait_for_console(uint64_t mark, int most_ms) {
    if (!console_running.load(std::memory_order_acquire)) return;
    uint64_t progress = printed_to.load(std::memory_order_acquire);
    int still_ms = 0;
    for (int waited = 0; progress < mark && waited < most_ms && still_ms < CONSOLE_STILL_MS;
         waited += CONSOLE_POLL_MS) {
        elog_console_notice();
        plat_sleep_ms(CONSOLE_POLL_MS);
        uint64_t now = printed_to.load(std::memory_order_acquire);
        still_ms = now == progress ? still_ms + CONSOLE_POLL_MS : 0;
        progress = now;
    }
}

void elog_console_wait_for(uint64_t mark) { wait_for_console(mark, CONSOLE_WAIT_MS); }

void elog_console_at_process_end(bool others_gone) {
    if (!others_gone) wait_for_console(elog_async_queued_mark(), CONSOLE_END_WAIT_MS);
}

void elog_console_after_fork_in_child(void) { console_running.store(false, std::memory_order_relaxed); }
