// Buffered output. Chunks are gathered one after another in one static
// buffer, which goes to the port only when a chunk would overflow it, and
// then always whole, or when it is flushed.
#include "elog_buf.h"

#include <atomic>

#include "elog.h"
#include "elog_port.h"
#include "elog_utils.h"

static char out_buf[ELOG_BUF_OUTPUT_BUF_SIZE];
static size_t out_len;
static std::atomic<bool> out_enabled;

// Copies what fits into the free room and returns the number of bytes taken;
// an empty chunk is not looked at.
static size_t collect(const char *log, size_t size) {
    size_t room = ELOG_BUF_OUTPUT_BUF_SIZE - out_len;
    size_t n = size < room ? size : room;
    if (n == 0) return 0;
    elog_memcpy(out_buf + out_len, log, n);
    out_len += n;
    return n;
}

void elog_buf_output(const char *log, size_t size) {
    if (!out_enabled.load(std::memory_order_relaxed)) {
        elog_port_output(log, size);
        return;
    }
    while (out_len + size > ELOG_BUF_OUTPUT_BUF_SIZE) {
        size_t n = collect(log, size);
        log += n;
        size -= n;
        elog_port_output(out_buf, out_len);
        out_len = 0;
    }
    collect(log, size);
}

void elog_buf_flush(void) {
    elog_output_lock();
    elog_port_output(out_buf, out_len);
    out_len = 0;
    elog_output_unlock();
}

void elog_buf_enabled(bool enabled) { out_enabled.store(enabled, std::memory_order_relaxed); }
