/* Bounded copies into the line buffer and out of the ring. */
#ifndef ELOG_UTILS_H
#define ELOG_UTILS_H

#include <stddef.h>

size_t elog_strcpy(size_t line_len, char *dst, const char *src);
size_t elog_cpyln(char *line, const char *log, size_t len);
void *elog_memcpy(void *dst, const void *src, size_t count);

#endif
