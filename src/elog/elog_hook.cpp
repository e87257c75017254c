// The line hook. The stage calls it holding the hook's mutex, so that a
// caller that replaces or removes the hook waits for a call under way and
// the old hook is never called after the change has returned.
#include "elog_hook.h"

#include <string.h>

#include <atomic>

#include "elog.h"
#include "elog_line.h"
#include "elog_port.h"
#include "platform/platform.h"
#include "writer/tap.h"
#include "writer/writer.h"

static plat_mutex hook_mutex = PLAT_MUTEX_INITIALIZER;
// Guarded by the mutex.
static vqlog_line_hook hook;
static void *hook_ctx;
static bool fork_handled;
// Whether a hook is set, so that the stage takes no lock without one.
static std::atomic<bool> hook_set;
// Whether this thread is inside elog_hook_lines, holding the mutex.
static thread_local bool inside_hook_here;
// The hook's tap, started with the first hook (under the mutex).
static tap hook_tap;
static bool tap_started;

static size_t skipped_notice(char *buf, uint64_t count) {
    return elog_drop_notice(buf, count, "lines not passed to the line hook (hook too slow)", elog_port_time_stamp());
}

static void start_tap(void) {
    if (tap_started) return;
    hook_tap.sink = elog_hook_lines;
    hook_tap.notice = skipped_notice;
    tap_started = tap_start(&hook_tap);
    if (tap_started) writer_add_tap(&hook_tap);
}

// A parent thread may have held the mutex across a call of the hook; the
// child's one thread is the forking one.
static void after_fork_in_child(void) {
    plat_mutex_reinit(&hook_mutex);
    tap_after_fork_in_child(&hook_tap);
}

static void store_hook(vqlog_line_hook new_hook, void *ctx) {
    hook = new_hook;
    hook_ctx = ctx;
    hook_set.store(new_hook != nullptr, std::memory_order_release);
}

void elog_hook_set(vqlog_line_hook new_hook, void *ctx) {
    if (inside_hook_here) {
        store_hook(new_hook, ctx);
        return;
    }
    plat_mutex_lock(&hook_mutex);
    if (!fork_handled) fork_handled = plat_at_fork(nullptr, nullptr, after_fork_in_child) == 0;
    if (new_hook != nullptr) start_tap();
    store_hook(new_hook, ctx);
    plat_mutex_unlock(&hook_mutex);
}

// One line, without its line feed; its tag is handed on NUL-terminated.
static void call_hook(const char *line, size_t len) {
    char tag[ELOG_LINE_BUF_SIZE] = "";
    const char *tag_at = nullptr;
    size_t tag_len = 0;
    int level = elog_line_level_and_tag(line, len, &tag_at, &tag_len);
    if (tag_at != nullptr) {
        if (tag_len >= sizeof tag) tag_len = sizeof tag - 1;
        memcpy(tag, tag_at, tag_len);
        tag[tag_len] = '\0';
    }
    hook(hook_ctx, level, tag, line, len);
}

void elog_hook_lines(const char *text, size_t len) {
    if (!hook_set.load(std::memory_order_acquire)) return;
    plat_mutex_lock(&hook_mutex);
    inside_hook_here = true;
    for (size_t at = 0; at < len && hook != nullptr;) {
        const char *end = static_cast<const char *>(memchr(text + at, '\n', len - at));
        size_t line_len = end != nullptr ? static_cast<size_t>(end - (text + at)) : len - at;
        call_hook(text + at, line_len);
        at += line_len + 1;
    }
    inside_hook_here = false;
    plat_mutex_unlock(&hook_mutex);
}
