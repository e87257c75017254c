/* The message formatter: printf-style formatting into a fixed buffer. */
#ifndef ELOG_PRINTF_H
#define ELOG_PRINTF_H

#include <stdarg.h>
#include <stddef.h>

/* The vsnprintf contract: at most capacity - 1 bytes are stored, followed by
 * a terminating zero (nothing at all for a capacity of 0); the result is the
 * length the whole text would have had, or negative on a formatting failure.
 * The bytes are those of the C runtime's vsnprintf, except that %n writes
 * nothing through its pointer, and that where hosts use the Microsoft
 * runtime's letters (plat_microsoft_format_letters) those are read here and
 * wide text is written as UTF-8. */
int elog_vsnprintf(char *buf, size_t capacity, const char *format, va_list args);

#endif
