#include "elog_utils.h"

#include "elog.h"

static const char SOURCE[] = "elog/elog_utils";

// Appends `src` at `dst`, which stands at `line_len` in the line buffer,
// writing nothing past the buffer's last byte.
size_t elog_strcpy(size_t line_len, char *dst, const char *src) {
    ELOG_CHECK(SOURCE, dst, "dst", 0);
    ELOG_CHECK(SOURCE, src, "src", 0);
    size_t copied = 0;
    while (src[copied] != '\0' && line_len + copied < ELOG_LINE_BUF_SIZE) {
        dst[copied] = src[copied];
        copied++;
    }
    return copied;
}

// Copies at most `len` bytes, stopping after the first line feed.
size_t elog_cpyln(char *line, const char *log, size_t len) {
    ELOG_CHECK(SOURCE, line, "line", 0);
    ELOG_CHECK(SOURCE, log, "log", 0);
    size_t copied = 0;
    while (copied < len) {
        char byte = log[copied];
        line[copied++] = byte;
        if (byte == '\n') break;
    }
    return copied;
}

void *elog_memcpy(void *dst, const void *src, size_t count) {
    ELOG_CHECK(SOURCE, dst, "dst", dst);
    ELOG_CHECK(SOURCE, src, "src", dst);
    char *to = static_cast<char *>(dst);
    const char *from = static_cast<const char *>(src);
    for (size_t i = 0; i < count; i++) to[i] = from[i];
    return dst;
}
