// Memory for the queues, and the process-wide barrier of their handshake,
// on POSIX systems (Linux).
#include "platform.h"

#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// The kernel commits a page of the reservation when it is first touched and
// takes it back with MADV_DONTNEED: the next touch finds a zeroed page.
void *plat_mem_reserve(size_t size) {
    void *at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
    return at == MAP_FAILED ? nullptr : at;
}

bool plat_mem_commit(void *, size_t) { return true; }

void plat_mem_release(void *at, size_t size) { madvise(at, size, MADV_DONTNEED); }

size_t plat_mem_page_size(void) {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

// The expedited barrier interrupts only the CPUs that run this process's
// threads; it needs registering once.
bool plat_process_barrier(void) {
    static std::atomic<int> registered{0};
    if (registered.load(std::memory_order_acquire) == 0) {
        long rc = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
        registered.store(rc == 0 ? 1 : -1, std::memory_order_release);
    }
    if (registered.load(std::memory_order_acquire) < 0) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}
