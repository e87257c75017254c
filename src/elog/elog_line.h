/* The line builder: a record's line, piece by piece, in a buffer of
 * ELOG_LINE_BUF_SIZE bytes, and the drop notice built the same way. */
#ifndef ELOG_LINE_H
#define ELOG_LINE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "elog.h"
#include "elog_port.h"

#define ELOG_NO_TIME SIZE_MAX
/* Room kept at a line's end for the colour reset and the line feed. */
#define ELOG_COLOR_RESET_LEN 4
#define ELOG_LINE_END_LEN 1
#define ELOG_LINE_CONTENT_MAX (ELOG_LINE_BUF_SIZE - ELOG_COLOR_RESET_LEN - ELOG_LINE_END_LEN)

/* A line being built: its length so far (never more than the buffer), where
 * its time stamp goes (ELOG_NO_TIME for none) and how wide its place is,
 * its length as built before the first stamp (ELOG_NOT_STAMPED until then)
 * and whether it is coloured. */
#define ELOG_NOT_STAMPED SIZE_MAX
struct elog_line {
    char *buf;
    size_t len;
    size_t time_at;
    size_t time_len;
    size_t built_len;
    bool colour;
};

inline elog_line elog_line_in(char *buf) { return {buf, 0, ELOG_NO_TIME, 0, ELOG_NOT_STAMPED, false}; }
/* Appends a text, never past the buffer's end. */
void elog_line_append(elog_line &line, const char *text);
/* The header pieces the level's format set shows, the time's place kept. */
void elog_line_header(elog_line &line, uint8_t level, const char *tag, size_t tag_len,
                      const char *file, const char *func, int32_t line_number);
/* The message behind the header; an overflow or a formatting failure fills
 * the buffer. */
void elog_line_message(elog_line &line, const char *format, va_list args);
/* The time `time` into its place, or, when its text is null, the time read
 * now; the stamp (null text for a line without a time) is what a notice
 * before the line shows. Each call starts again from the line as built, so
 * that a record stamped anew is cut and finished once. */
elog_stamp elog_line_stamp(elog_line &line, const elog_stamp &time);
/* Keeps room for the colour reset and the line feed. */
inline void elog_line_cut(elog_line &line) {
    if (line.len > ELOG_LINE_CONTENT_MAX) line.len = ELOG_LINE_CONTENT_MAX;
}
/* The colour reset (when coloured) and the line feed. */
void elog_line_finish(elog_line &line);

/* Reads back a finished line of `len` bytes (coloured or not) as the
 * builder made it with the level's format set: its level, or -1 when it
 * shows none, and the start and length of its tag, null when it shows none
 * (the tag ends at its first blank). */
int elog_line_level_and_tag(const char *text, size_t len, const char **tag, size_t *tag_len);

#endif
