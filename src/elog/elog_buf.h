/* Buffered output: a collecting stage in front of the port that hands the
 * port full pieces of its buffer, or everything it holds on a flush. */
#ifndef ELOG_BUF_H
#define ELOG_BUF_H

#include <stddef.h>

#define ELOG_BUF_OUTPUT_BUF_SIZE 10240

/* Collects the bytes while switched on, else passes them straight to the
 * port; the caller holds the output lock. */
void elog_buf_output(const char *log, size_t size);
/* Hands everything held to the port, also nothing; takes the output lock. */
void elog_buf_flush(void);
/* Switches collecting on or off; the bytes held stay where they are. */
void elog_buf_enabled(bool enabled);

#endif
