// The platform library: error text, debug allocator and sleep. Built with
// VQ_TEST_HOOKS it also counts blocks and sleeps and can fail allocations,
// for the tests that check how liblog-1 uses it.
#include "VQ.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifdef VQ_TEST_HOOKS
#include "VQ_test_hooks.h"
#endif

// Error text gathers in one string for the whole process: VQ_AddError appends to it and
// VQ_GetErrors drains it from the front, both under this mutex. Blocks come straight from calloc
// and free, and the test counters are atomics that need no lock.
static std::mutex errors_mutex;
static std::string errors;

#ifdef VQ_TEST_HOOKS
static std::atomic<int32_t> live_blocks;
static std::atomic<int32_t> failing_allocs;
static std::atomic<int32_t> sleeps;

// Takes one of the allocations that VQ_DebugFailNextAllocs asked to fail.
static bool take_failing_alloc() {
    int32_t failing = failing_allocs.load();
    // A failed exchange reloads failing, so the loop tests the current count again. On success
    // failing keeps the old value: with 1 left, one caller stores 0 and returns true, and a racing
    // caller then sees 0 and returns false.
    while (failing > 0 && !failing_allocs.compare_exchange_weak(failing, failing - 1)) {
    }
    return failing > 0;
}

extern "C" int32_t VQ_DebugLiveBlocks(void) { return live_blocks.load(); }

extern "C" void VQ_DebugFailNextAllocs(int32_t n) { failing_allocs.store(n); }

extern "C" int32_t VQ_SleepCount(void) { return sleeps.load(); }
#endif

extern "C" int32_t VQ_GetErrors(char *buf, int32_t *size) {
    if (size == nullptr) return -1;
    std::lock_guard<std::mutex> guard(errors_mutex);
    if (buf == nullptr) {
        *size = errors.empty() ? 0 : static_cast<int32_t>(errors.size() + 1);
        return 0;
    }
    if (*size <= 0) return -1;
    // One byte is kept for the terminator. With "abcde" and a size of 3, n is 2: the caller gets
    // "ab", and "cde" stays for the next call.
    size_t n = errors.size() < static_cast<size_t>(*size - 1) ? errors.size()
                                                               : static_cast<size_t>(*size - 1);
    memcpy(buf, errors.data(), n);
    buf[n] = '\0';
    errors.erase(0, n);
    return 0;
}

extern "C" void *VQ_DebugZalloc(uint64_t size, const char *src, int32_t line) {
    (void)src;
    (void)line;
#ifdef VQ_TEST_HOOKS
    if (take_failing_alloc()) return nullptr;
#endif
    // A size of zero still asks for one byte, so a null result means failure and not an empty
    // request.
    void *block = calloc(1, size != 0 ? static_cast<size_t>(size) : 1);
#ifdef VQ_TEST_HOOKS
    if (block != nullptr) live_blocks++;
#endif
    return block;
}

extern "C" int32_t VQ_DebugFree(void *block, const char *src, int32_t line) {
    (void)src;
    (void)line;
    // A null block returns before the count drops, matching VQ_DebugZalloc, which counts only
    // blocks it really got.
    if (block == nullptr) return -1;
    free(block);
#ifdef VQ_TEST_HOOKS
    live_blocks--;
#endif
    return 0;
}

extern "C" int32_t VQ_SleepMs(int32_t ms) {
#ifdef VQ_TEST_HOOKS
    sleeps++;
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return 0;
}

extern "C" void VQ_AddError(const char *text) {
    std::lock_guard<std::mutex> guard(errors_mutex);
    if (text != nullptr) errors += text;
}
