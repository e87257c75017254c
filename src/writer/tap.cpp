// A tap over a queue of its own: the writer publishes a copy of each run,
// the tap's thread passes the copies on, one call each, and gives the
// queue's memory back once it has caught up.
#include "writer/tap.h"

#include <string.h>

#include "platform/progress_wait.h"

#define TAP_POLL_MS 1
// A queue caught up keeps this much of its memory.
#define TAP_KEEP (2 * TQ_STEP)

// The skipped count rides in a record of no text.
static void pass_on(tap *t, const tq_record *record) {
    if (record->size != 0) {
        t->sink(record->text(), record->size);
    } else if (t->notice != nullptr) {
        t->sink(t->notice_line, t->notice(t->notice_line, record->stamp));
    }
}

static void *tap_main(void *arg) {
    tap *t = static_cast<tap *>(arg);
    for (;;) {
        plat_semaphore_wait(&t->sem);
        while (tq_record *record = tq_peek(&t->queue)) {
            pass_on(t, record);
            tq_pass(&t->queue, record);
            t->passed.fetch_add(1, std::memory_order_release);
        }
        if (tq_committed(&t->queue) > TAP_KEEP) tq_reclaim(&t->queue, true);
    }
    return nullptr;
}

bool tap_start(tap *t) {
    char *base = static_cast<char *>(plat_mem_reserve(TQ_SPAN));
    if (base == nullptr) return false;
    t->budget.most.store(TAP_BUDGET, std::memory_order_relaxed);
    tq_init(&t->queue, base, &t->budget);
    if (plat_semaphore_init(&t->sem) != 0) return false;
    if (plat_thread_start_detached(tap_main, t, &t->thread) != 0) return false;
    t->running.store(true, std::memory_order_release);
    return true;
}

// One record: the text, or, with no text, `skipped` lines skipped.
static bool publish(tap *t, const char *text, size_t size, uint64_t skipped) {
    tq_enter(&t->queue, 0);
    char *place = tq_reserve(&t->queue, size);
    if (place != nullptr) {
        if (size != 0) memcpy(place, text, size);
        tq_publish(&t->queue, size, skipped, TQ_NO_TIME, 0);
    }
    tq_leave(&t->queue);
    if (place != nullptr) t->fed.fetch_add(1, std::memory_order_release);
    return place != nullptr;
}

// Lines skipped before are told as soon as there is room for the telling.
void tap_feed(tap *t, const char *text, size_t size, size_t lines) {
    if (!t->running.load(std::memory_order_acquire) || size == 0) return;
    if (t->skipped_untold != 0 && publish(t, nullptr, 0, t->skipped_untold)) t->skipped_untold = 0;
    if (t->skipped_untold != 0 || size > TQ_RECORD_MAX || !publish(t, text, size, 0)) {
        t->skipped_untold += lines;
    }
    plat_semaphore_post(&t->sem);
}

void tap_wait(tap *t, int most_ms, int still_ms) {
    if (!t->running.load(std::memory_order_acquire)) return;
    uint64_t mark = t->fed.load(std::memory_order_acquire);
    wait_while_progress([&] { return t->passed.load(std::memory_order_acquire) >= mark; },
                        [&] { return t->passed.load(std::memory_order_acquire); },
                        [&] {
                            plat_semaphore_post(&t->sem);
                            plat_sleep_ms(TAP_POLL_MS);
                        },
                        static_cast<uint64_t>(still_ms), static_cast<uint64_t>(most_ms));
}

void tap_after_fork_in_child(tap *t) { t->running.store(false, std::memory_order_relaxed); }
