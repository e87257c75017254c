// Replaces malloc and its relatives with counting wrappers around the C
// library's own allocator (glibc exports it under __libc_ names).
#include "alloc_counter.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {
// Static storage makes this zero before any constructor runs, so allocations made during early
// start-up are counted too. Relaxed order is enough because the number is only a total and
// publishes no other data.
std::atomic<long> count;
void counted() { count.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

long alloc_counter::allocations() { return count.load(std::memory_order_relaxed); }

extern "C" void *malloc(size_t size) {
    counted();
    return __libc_malloc(size);
}

// The parameter count hides the counter of the same name here, so the increment has to go through
// counted().
extern "C" void *calloc(size_t count, size_t size) {
    counted();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size) {
    counted();
    return __libc_realloc(block, size);
}

extern "C" void *aligned_alloc(size_t alignment, size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

// Failure is reported through the result, not errno, and leaves *block null.
extern "C" int posix_memalign(void **block, size_t alignment, size_t size) {
    counted();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}
