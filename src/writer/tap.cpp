// A tap over a ring of its own: the writer puts whole runs in, the tap's
// thread takes what is there and passes it on in one call per piece.
#include "writer/tap.h"

#include <string.h>

#define TAP_POLL_MS 1
#define SKIP_NOTICE_MAX 1024

static void *tap_main(void *arg) {
    tap *t = static_cast<tap *>(arg);
    static thread_local char notice[SKIP_NOTICE_MAX];
    for (;;) {
        plat_semaphore_wait(&t->sem);
        for (;;) {
            uint64_t skipped = t->skipped.exchange(0, std::memory_order_acq_rel);
            if (skipped != 0 && t->notice != nullptr) t->sink(notice, t->notice(notice, skipped));
            uint64_t took = t->took.load(std::memory_order_relaxed);
            uint64_t put = t->put.load(std::memory_order_acquire);
            if (took == put) break;
            // Up to the ring's end: one piece, in one call.
            size_t at = took % TAP_RING_SIZE;
            size_t size = put - took < TAP_RING_SIZE - at ? put - took : TAP_RING_SIZE - at;
            t->sink(t->ring + at, size);
            t->took.store(took + size, std::memory_order_release);
            t->passed.fetch_add(size, std::memory_order_release);
        }
    }
    return nullptr;
}

bool tap_start(tap *t) {
    static_assert(TAP_RING_SIZE % 4096 == 0, "the ring is whole pages");
    if (t->ring == nullptr) {
        t->ring = static_cast<char *>(plat_mem_reserve(TAP_RING_SIZE));
        if (t->ring == nullptr || !plat_mem_commit(t->ring, TAP_RING_SIZE)) return false;
    }
    if (plat_semaphore_init(&t->sem) != 0) return false;
    if (plat_thread_start_detached(tap_main, t, &t->thread) != 0) return false;
    t->running.store(true, std::memory_order_release);
    return true;
}

void tap_feed(tap *t, const char *text, size_t size, size_t lines) {
    if (!t->running.load(std::memory_order_acquire) || size == 0) return;
    uint64_t put = t->put.load(std::memory_order_relaxed);
    uint64_t took = t->took.load(std::memory_order_acquire);
    if (TAP_RING_SIZE - (put - took) < size) {
        t->skipped.fetch_add(lines, std::memory_order_relaxed);
        t->passed.fetch_add(size, std::memory_order_relaxed);
    } else {
        size_t at = put % TAP_RING_SIZE;
        size_t first = size < TAP_RING_SIZE - at ? size : TAP_RING_SIZE - at;
        memcpy(t->ring + at, text, first);
        memcpy(t->ring, text + first, size - first);
        t->put.store(put + size, std::memory_order_release);
    }
    t->fed.fetch_add(size, std::memory_order_release);
    plat_semaphore_post(&t->sem);
}

void tap_wait(tap *t, int most_ms, int still_ms) {
    if (!t->running.load(std::memory_order_acquire)) return;
    uint64_t mark = t->fed.load(std::memory_order_acquire);
    uint64_t progress = t->passed.load(std::memory_order_acquire);
    int still = 0;
    for (int waited = 0; progress < mark && waited < most_ms && still < still_ms; waited += TAP_POLL_MS) {
        plat_semaphore_post(&t->sem);
        plat_sleep_ms(TAP_POLL_MS);
        uint64_t now = t->passed.load(std::memory_order_acquire);
        still = now == progress ? still + TAP_POLL_MS : 0;
        progress = now;
    }
}

void tap_after_fork_in_child(tap *t) { t->running.store(false, std::memory_order_relaxed); }
