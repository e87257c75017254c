// The platform library: error text, debug allocator and sleep.
#include "VQ.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

static std::mutex errors_mutex;
static std::string errors;
static std::atomic<int32_t> live_blocks;
static std::atomic<int32_t> failing_allocs;
static std::atomic<int32_t> sleeps;

extern "C" int32_t VQ_GetErrors(char *buf, int32_t *size) {
    if (size == nullptr) return -1;
    std::lock_guard<std::mutex> guard(errors_mutex);
    if (buf == nullptr) {
        *size = errors.empty() ? 0 : static_cast<int32_t>(errors.size() + 1);
        return 0;
    }
    if (*size <= 0) return -1;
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
    int32_t failing = failing_allocs.load();
    while (failing > 0 && !failing_allocs.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing > 0) return nullptr;
    void *block = calloc(1, size != 0 ? static_cast<size_t>(size) : 1);
    if (block != nullptr) live_blocks++;
    return block;
}

extern "C" int32_t VQ_DebugFree(void *block, const char *src, int32_t line) {
    (void)src;
    (void)line;
    if (block == nullptr) return -1;
    free(block);
    live_blocks--;
    return 0;
}

extern "C" int32_t VQ_SleepMs(int32_t ms) {
    sleeps++;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return 0;
}

extern "C" void VQ_AddError(const char *text) {
    std::lock_guard<std::mutex> guard(errors_mutex);
    if (text != nullptr) errors += text;
}

extern "C" int32_t VQ_DebugLiveBlocks(void) { return live_blocks.load(); }

extern "C" void VQ_DebugFailNextAllocs(int32_t n) { failing_allocs.store(n); }

extern "C" int32_t VQ_SleepCount(void) { return sleeps.load(); }
