// The table of queues. A slot's state moves UNUSED -> OWNED (set up by the
// thread that first takes it) -> RETIRED (its thread ends) -> FREE (the
// consumer has read it empty) -> OWNED (a new thread takes it, with a
// compare-and-swap, once per thread). Its address space is reserved
// when the slot is first used and kept for the next thread.
#include "queue/queue_registry.h"

#include "platform/platform.h"

struct queue_slot {
    thread_queue queue;
    std::atomic<int> state;
};

static queue_slot slots[QUEUES_MAX];
static std::atomic<size_t> slots_used;
static thread_local thread_queue *queue_here;
static std::atomic<uint64_t> generation;

static void retire(void *value) {
    thread_queue *q = static_cast<thread_queue *>(value);
    queue_slot *slot = reinterpret_cast<queue_slot *>(q);
    if (queue_here == q) queue_here = nullptr;
    slot->state.store(QUEUE_RETIRED, std::memory_order_release);
}

void queues_init(void) {
    static std::atomic<bool> done;
    if (!done.exchange(true)) plat_thread_exit_handler(retire);
}

static bool take_free(queue_slot &slot) {
    int free_state = QUEUE_FREE;
    return slot.state.load(std::memory_order_relaxed) == QUEUE_FREE &&
           slot.state.compare_exchange_strong(free_state, QUEUE_OWNED, std::memory_order_acquire);
}

// A slot never used before: its address space is reserved now.
static queue_slot *take_new(void) {
    size_t index = slots_used.load(std::memory_order_relaxed);
    while (index < QUEUES_MAX) {
        if (slots_used.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel)) break;
    }
    if (index >= QUEUES_MAX) return nullptr;
    queue_slot &slot = slots[index];
    char *base = static_cast<char *>(plat_mem_reserve(TQ_SPAN));
    if (base != nullptr) tq_init(&slot.queue, base, &tq_producers_budget);
    // A slot without memory stays unused for good.
    if (base != nullptr) slot.state.store(QUEUE_OWNED, std::memory_order_release);
    return base != nullptr ? &slot : nullptr;
}

// A reused queue's producer starts outside every record.
static thread_queue *own(queue_slot &slot) {
    thread_queue *q = &slot.queue;
    uint32_t seq = q->seq.load(std::memory_order_relaxed);
    if (seq & 1u) q->seq.store(seq + 1, std::memory_order_relaxed);
    q->resuming = false;
    generation.fetch_add(1, std::memory_order_seq_cst);
    queue_here = q;
    plat_thread_exit_arm(q);
    return q;
}

thread_queue *queues_mine(void) {
    if (queue_here != nullptr) return queue_here;
    size_t used = slots_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; i++) {
        if (take_free(slots[i])) return own(slots[i]);
    }
    queue_slot *slot = take_new();
    return slot != nullptr ? own(*slot) : nullptr;
}

uint64_t queues_generation(void) { return generation.load(std::memory_order_seq_cst); }

size_t queues_count(void) { return slots_used.load(std::memory_order_acquire); }

thread_queue *queues_at(size_t index, queue_state *state) {
    *state = static_cast<queue_state>(slots[index].state.load(std::memory_order_acquire));
    return *state != QUEUE_UNUSED ? &slots[index].queue : nullptr;
}

void queues_free(size_t index) { slots[index].state.store(QUEUE_FREE, std::memory_order_release); }

// The child's copy of every queue holds the parent's records, the
// parent's to write: the child passes them unread and frees the queues, its
// one thread taking a fresh one at its next queued record.
void queues_after_fork_in_child(void) {
    size_t used = slots_used.load(std::memory_order_relaxed);
    for (size_t i = 0; i < used; i++) {
        int state = slots[i].state.load(std::memory_order_relaxed);
        if (state != QUEUE_OWNED && state != QUEUE_RETIRED) continue;
        tq_drop_all(&slots[i].queue);
        slots[i].state.store(QUEUE_FREE, std::memory_order_relaxed);
    }
    queue_here = nullptr;
}
