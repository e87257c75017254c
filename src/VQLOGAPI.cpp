// The exported interface: start-up, flush, the waits, the error log, the
// levels, the reopen, the line hook and the version.
#include "VQLOGAPI.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "VQ.h"
#include "elog/elog.h"
#include "elog/elog_async.h"
#include "elog/elog_config.h"
#include "elog/elog_console.h"
#include "elog/elog_fork.h"
#include "elog/elog_hook.h"
#include "platform/platform.h"
#include "platform/progress_wait.h"
#include "plugins/file/elog_file.h"

#define DRAIN_POLL_MS 10

// 1 once a start-up has finished. Set with release, read with acquire: a
// caller that finds it set also finds everything that start-up made.
static std::atomic<int32_t> api_init_ok;
// Start-ups run one at a time: a call that arrives while another thread's
// start-up runs waits for it, then finds it finished.
static plat_mutex startup_mutex = PLAT_MUTEX_INITIALIZER;

// Format sets of levels 0 to 5.
static const size_t default_fmt_sets[ELOG_LVL_TOTAL_NUM] = {0xFF, 0xF7, 0x17, 0x17, 0xBF, 0xBF};

// The environment's settings are read at the first start-up; standard
// output is made unbuffered only while it carries the console lines, so
// that they keep their order among the host's own.
static void start_up(const char *name) {
    elog_config_load();
    if (elog_config_console_is_stdout()) setbuf(stdout, nullptr);
    elog_init(name);
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        elog_set_fmt(level, default_fmt_sets[level]);
    }
    elog_start();
    elog_config_report_and_apply(name);
}

// A fork waits for a start-up on another thread to finish, so that the child
// finds the library either not started or started whole; the child's one
// thread is the one that took the mutex.
static void lock_startup_for_fork(void) { plat_mutex_lock(&startup_mutex); }

static void unlock_startup_after_fork(void) { plat_mutex_unlock(&startup_mutex); }

extern "C" void vqlog_init(const char *name) {
    if (api_init_ok.load(std::memory_order_acquire) == 1) return;
    elog_fork_install(lock_startup_for_fork, unlock_startup_after_fork);
    plat_mutex_lock(&startup_mutex);
    if (api_init_ok.load(std::memory_order_relaxed) != 1) {
        start_up(name);
        api_init_ok.store(1, std::memory_order_release);
    }
    plat_mutex_unlock(&startup_mutex);
}

extern "C" void vqlog_reset(void) { api_init_ok.store(0, std::memory_order_relaxed); }

extern "C" void vqlog_flush(void) { elog_async_output_notice(); }

// Waits for the lines queued before the call, not for empty queues, so it
// returns while other threads keep logging; lines dropped before it are told
// in the file first. The writer wakes a waiter as it forces a batch; the
// poll interval bounds the sleep. Without a writer thread the lines are
// written here, or there are none to wait for. A writer that makes no
// progress for ELOG_ASYNC_STALL_WAIT_MS (hung storage) is given up. Once the
// lines are in the file the console gets a short time to print them, unless
// it is stalled. The limited wait gives the console no time.
#define ELOG_ASYNC_STALL_WAIT_MS 10000

// How a wait for a mark ended.
enum wait_result { WAIT_WRITTEN, WAIT_STALLED, WAIT_TIMED_OUT };

// Waits until everything up to the mark was written, the writer stalled, or
// the monotonic clock reached `deadline`.
static wait_result wait_for_mark(uint64_t mark, uint64_t deadline) {
    elog_async_output_notice();
    uint64_t start = plat_monotonic_ms();
    progress_wait_result result = wait_while_progress(
        [&] { return elog_async_written_to(mark) || elog_async_write_without_writer(); },
        [] { return elog_async_written_mark(); },
        [&] {
            uint64_t now = plat_monotonic_ms();
            uint64_t left = deadline > now ? deadline - now : 0;
            int poll_ms = left < DRAIN_POLL_MS ? static_cast<int>(left) : DRAIN_POLL_MS;
            if (!elog_async_sleep_for_write(poll_ms)) VQ_SleepMs(poll_ms);
        },
        ELOG_ASYNC_STALL_WAIT_MS, deadline == UINT64_MAX ? UINT64_MAX : (deadline > start ? deadline - start : 0));
    if (result == PROGRESS_STALLED) return WAIT_STALLED;
    return result == PROGRESS_TIMED_OUT ? WAIT_TIMED_OUT : WAIT_WRITTEN;
}

extern "C" void vqlog_waitLogOutput(void) {
    if (wait_for_mark(elog_async_queued_mark(), UINT64_MAX) == WAIT_WRITTEN) elog_console_wait();
}

extern "C" int vqlog_waitLogOutputFor(unsigned ms) {
    return wait_for_mark(elog_async_queued_mark(), plat_monotonic_ms() + ms) == WAIT_WRITTEN ? 0 : 1;
}

static bool ends_text_line(char c) { return c == '\n' || c == '\r'; }

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Each line of the error text becomes an error record of its own: the text
// is split at every CR and LF (a Windows text ends in CR LF, a text of
// several errors has one per line), trailing blanks are cut, and lines left
// empty are passed over, so that the log gets neither a CR nor an empty
// line. Each line is printed as data ("%.*s").
static void log_error_lines(const char *text, size_t size) {
    const char *end = text + size;
    for (const char *line = text; line < end;) {
        const char *line_end = line;
        while (line_end < end && !ends_text_line(*line_end)) line_end++;
        const char *kept_end = line_end;
        while (kept_end > line && is_blank(kept_end[-1])) kept_end--;
        if (kept_end > line) {
            vqlog_output(ELOG_LVL_ERROR, "VQLOGAPI", nullptr, nullptr, -1, "%.*s",
                         static_cast<int>(kept_end - line), line);
        }
        line = line_end + 1;
    }
}

// The error text is bounded by the size the platform library reported, so a
// text without its terminator is not read past.
extern "C" void vqlog_ErrLog(void) {
    int32_t size = 0;
    VQ_GetErrors(nullptr, &size);
    if (size > 0) {
        char *text = static_cast<char *>(
            VQ_DebugZalloc(static_cast<uint64_t>(size), "VQLOGAPI", __LINE__));
        if (text != nullptr) {
            int32_t reported = size;
            VQ_GetErrors(text, &size);
            log_error_lines(text, strnlen(text, static_cast<size_t>(reported)));
            VQ_DebugFree(text, "VQLOGAPI", __LINE__);
        }
    }
    vqlog_waitLogOutput();
}

// Stricter than VQLOG_LEVEL, whose bad and empty items are left out: a
// caller is told of one, and nothing changes.
extern "C" int vqlog_setLevel(const char *levels) {
    elog_level_list list;
    if (levels == nullptr || !elog_config_parse_levels(levels, &list) || list.bad[0] != '\0' || list.empty) {
        return -1;
    }
    return elog_config_apply_levels(list) ? 0 : -1;
}

// Only an atomic store: safe in a signal handler.
extern "C" int vqlog_reopen(void) {
    if (api_init_ok.load(std::memory_order_acquire) != 1) return -1;
    elog_file_ask_reopen();
    return 0;
}

extern "C" int vqlog_setLineHook(vqlog_line_hook hook, void *ctx) {
    elog_hook_set(hook, ctx);
    return 0;
}

extern "C" int vqlog_version(void) { return VQLOG_VERSION; }
