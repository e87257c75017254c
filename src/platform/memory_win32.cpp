// Memory for the queues, and the process-wide barrier of their handshake,
// on Windows.
#include "platform.h"

#include <windows.h>

// Reserved address space takes no memory; a committed range counts against
// the system's commit limit, which may refuse it.
void *plat_mem_reserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool plat_mem_commit(void *at, size_t size) {
    return VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void plat_mem_release(void *at, size_t size) { VirtualFree(at, size, MEM_DECOMMIT); }

size_t plat_mem_page_size(void) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

bool plat_process_barrier(void) {
    FlushProcessWriteBuffers();
    return true;
}
