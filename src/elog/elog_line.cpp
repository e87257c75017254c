// The line builder: a record's header pieces, its message, its time stamp
// and its end, each appended in place to a line buffer the bounded way; and
// the notice of lines dropped for a full output queue, built the same way.
#include "elog_line.h"

#include <stdio.h>
#include <string.h>

#include "elog_printf.h"
#include "elog_utils.h"

#define ELOG_COLOR_RESET "\x1b[0m"
#define ELOG_TAG_FIELD_WIDTH 5
// Room for any 32-bit line number in full, INT_MIN's sign included.
#define ELOG_LINE_NUM_BUF_SIZE sizeof("-2147483648")
// Every level letter is one character and every colour code six ("NN;22m").
#define ELOG_LEVEL_LETTER_LEN 1
#define ELOG_LEVEL_COLOR_LEN 6


// Appends a text, never past the line buffer's end.
void elog_line_append(elog_line &line, const char *text) {
    line.len += elog_strcpy(line.len, line.buf + line.len, text);
}

// Appends a text of known length: stored in one go while it fits, cut the
// bounded way at the buffer's end.
static void append_sized(elog_line &line, const char *text, size_t size) {
    if (line.len + size > ELOG_LINE_BUF_SIZE) {
        elog_line_append(line, text);
        return;
    }
    memcpy(line.buf + line.len, text, size);
    line.len += size;
}

static void append_text(elog_line &line, const char *text) {
    append_sized(line, text, strlen(text));
}

static void append_stamp(elog_line &line, elog_stamp stamp) {
    append_sized(line, stamp.text, stamp.len);
}

template <size_t N>
static void append_piece(elog_line &line, const char (&piece)[N]) {
    append_sized(line, piece, N - 1);
}

// The time is the one piece that depends on the moment: its place is kept
// and filled under the output lock. It follows at most the colour start, the
// level letter and "[", so its place always fits the buffer.
static void keep_time_place(elog_line &line) {
    line.time_at = line.len;
    line.time_len = ELOG_TIME_TEXT_LEN;
    line.len += ELOG_TIME_TEXT_LEN;
}

static void append_stamps(elog_line &line, size_t fmt) {
    if (!elog_fmt_has_any(fmt, ELOG_FMT_TIME | ELOG_FMT_PID | ELOG_FMT_TID)) return;
    append_piece(line, "[");
    if (elog_fmt_has_any(fmt, ELOG_FMT_TIME)) {
        keep_time_place(line);
        if (elog_fmt_has_any(fmt, ELOG_FMT_PID | ELOG_FMT_TID)) append_piece(line, " ");
    }
    if (elog_fmt_has_any(fmt, ELOG_FMT_PID)) {
        append_stamp(line, elog_port_pid_stamp());
        if (elog_fmt_has_any(fmt, ELOG_FMT_TID)) append_piece(line, " ");
    }
    if (elog_fmt_has_any(fmt, ELOG_FMT_TID)) append_stamp(line, elog_port_tid_stamp());
    append_piece(line, "] ");
}

static void append_tag(elog_line &line, size_t fmt, const char *tag, size_t tag_len) {
    static const char fill[ELOG_TAG_FIELD_WIDTH + 1] = "     ";
    if (!elog_fmt_has_any(fmt, ELOG_FMT_TAG)) return;
    append_sized(line, tag, tag_len);
    if (tag_len <= ELOG_TAG_FIELD_WIDTH) {
        append_sized(line, fill + tag_len, ELOG_TAG_FIELD_WIDTH - tag_len);
    }
    append_piece(line, " ");
}

// The separators follow the flags alone, not whether a value is present.
static void append_position(elog_line &line, size_t fmt, const char *file, const char *func,
                            int32_t line_number) {
    if (file == nullptr || !elog_fmt_has_any(fmt, ELOG_FMT_FILE | ELOG_FMT_FUNC | ELOG_FMT_LINE)) {
        return;
    }
    append_piece(line, "(");
    if (elog_fmt_has_any(fmt, ELOG_FMT_FILE)) {
        append_text(line, file);
        if (elog_fmt_has_any(fmt, ELOG_FMT_FUNC)) {
            append_piece(line, " ");
        } else if (elog_fmt_has_any(fmt, ELOG_FMT_LINE)) {
            append_piece(line, ":");
        }
    }
    if (elog_fmt_has_any(fmt, ELOG_FMT_FUNC) && func != nullptr) {
        append_text(line, func);
        if (elog_fmt_has_any(fmt, ELOG_FMT_LINE)) append_piece(line, ":");
    }
    if (elog_fmt_has_any(fmt, ELOG_FMT_LINE) && line_number != -1) {
        char number[ELOG_LINE_NUM_BUF_SIZE];
        int size = snprintf(number, sizeof number, "%ld", static_cast<long>(line_number));
        append_sized(line, number, static_cast<size_t>(size));
    }
    append_piece(line, ")");
}

void elog_line_header(elog_line &line, uint8_t level, const char *tag, size_t tag_len,
                      const char *file, const char *func, int32_t line_number) {
    size_t fmt = elog.enabled_fmt_set[level].load(std::memory_order_relaxed);
    line.colour = elog.text_color_enabled;
    if (line.colour) {
        append_piece(line, "\x1b[");
        append_sized(line, level_colors[level], ELOG_LEVEL_COLOR_LEN);
    }
    if (elog_fmt_has_any(fmt, ELOG_FMT_LVL)) {
        append_sized(line, level_letters[level], ELOG_LEVEL_LETTER_LEN);
    }
    append_stamps(line, fmt);
    append_tag(line, fmt, tag, tag_len);
    append_position(line, fmt, file, func, line_number);
}

// After a formatting failure the line keeps its full length, as after an
// overflow, and the message's room up to the cut becomes blanks: it would
// otherwise hold what the formatter left (a terminator, which stops the
// console before the line end) and stale bytes of earlier lines.
static void blank_failed_message(elog_line &line) {
    if (line.len < ELOG_LINE_CONTENT_MAX) {
        memset(line.buf + line.len, ' ', ELOG_LINE_CONTENT_MAX - line.len);
    }
}

// Formats the message behind the header; an overflow or a formatting failure
// fills the buffer.
void elog_line_message(elog_line &line, const char *format, va_list args) {
    int result = elog_vsnprintf(line.buf + line.len, ELOG_LINE_BUF_SIZE - line.len, format, args);
    if (result < 0) {
        blank_failed_message(line);
        line.len = ELOG_LINE_BUF_SIZE;
    } else if (line.len + static_cast<size_t>(result) > ELOG_LINE_BUF_SIZE) {
        line.len = ELOG_LINE_BUF_SIZE;
    } else {
        line.len += static_cast<size_t>(result);
    }
}

// A time text of another width than its place (a clock field out of range)
// moves the rest of the line. The line is then what building it around that
// text gives: every piece and the message are cut the same bounded way, and
// the content is cut after this.
static void resize_time_place(elog_line &line, size_t size) {
    size_t from = line.time_at + line.time_len;
    size_t to = line.time_at + size;
    size_t rest = line.len - from;
    if (to + rest > ELOG_LINE_BUF_SIZE) rest = ELOG_LINE_BUF_SIZE - to;
    memmove(line.buf + to, line.buf + from, rest);
    line.len = to + rest;
    line.time_len = size;
}

// Fills the time's place; every valid clock reading gives a text of exactly
// ELOG_TIME_TEXT_LEN, and none a shorter one.
static void fill_time(elog_line &line, elog_stamp time) {
    if (time.len != line.time_len) resize_time_place(line, time.len);
    memcpy(line.buf + line.time_at, time.text, time.len);
}

// A line without a time gives no stamp (null text).
elog_stamp elog_line_stamp(elog_line &line, const elog_stamp &given) {
    if (line.built_len != ELOG_NOT_STAMPED) line.len = line.built_len;
    elog_stamp time = {nullptr, 0, 0};
    if (line.time_at != ELOG_NO_TIME) {
        time = given.text != nullptr ? given : elog_port_time_stamp();
        fill_time(line, time);
    }
    line.built_len = line.len;
    return time;
}

// The line's level: the letter after the colour start, when there is one,
// and the colour must be the letter's; -1 unless the level shows letters.
static int read_level(const char *text, size_t len, size_t *at) {
    static const char intro[] = "\x1b[";
    bool coloured = len >= sizeof intro - 1 && memcmp(text, intro, sizeof intro - 1) == 0;
    *at = coloured ? sizeof intro - 1 + ELOG_LEVEL_COLOR_LEN : 0;
    if (*at >= len) return -1;
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        if (text[*at] != level_letters[level][0]) continue;
        if (coloured && memcmp(text + sizeof intro - 1, level_colors[level], ELOG_LEVEL_COLOR_LEN) != 0) {
            return -1;
        }
        size_t fmt = elog.enabled_fmt_set[level].load(std::memory_order_relaxed);
        if (!elog_fmt_has_any(fmt, ELOG_FMT_LVL)) return -1;
        *at += ELOG_LEVEL_LETTER_LEN;
        return level;
    }
    return -1;
}

// The tag follows the stamps' "] " when the format set shows stamps.
int elog_line_level_and_tag(const char *text, size_t len, const char **tag, size_t *tag_len) {
    *tag = nullptr;
    *tag_len = 0;
    size_t at = 0;
    int level = read_level(text, len, &at);
    if (level < 0) return level;
    size_t fmt = elog.enabled_fmt_set[level].load(std::memory_order_relaxed);
    if (elog_fmt_has_any(fmt, ELOG_FMT_TIME | ELOG_FMT_PID | ELOG_FMT_TID)) {
        const char *close = at < len ? static_cast<const char *>(memchr(text + at, ']', len - at)) : nullptr;
        if (close == nullptr) return level;
        at = static_cast<size_t>(close - text) + 2;
    }
    if (!elog_fmt_has_any(fmt, ELOG_FMT_TAG) || at >= len) return level;
    const char *blank = static_cast<const char *>(memchr(text + at, ' ', len - at));
    if (blank == nullptr) return level;
    *tag = text + at;
    *tag_len = static_cast<size_t>(blank - *tag);
    return level;
}

// Colour reset (when colour is on) and the line feed end every record.
void elog_line_finish(elog_line &line) {
    if (line.colour) append_piece(line, ELOG_COLOR_RESET);
    append_piece(line, "\n");
}

// Built in the caller's line buffer.
size_t elog_drop_notice(char *buf, uint64_t count, const char *what, const elog_stamp &time) {
    static const char tag[] = "elog";
    elog_line line = elog_line_in(buf);
    elog_line_header(line, ELOG_LVL_WARN, tag, sizeof tag - 1, nullptr, nullptr, -1);
    char message[320];
    int message_len = snprintf(message, sizeof message, "%llu %s", static_cast<unsigned long long>(count), what);
    if (message_len < 0) message_len = 0;
    if (message_len >= static_cast<int>(sizeof message)) message_len = sizeof message - 1;
    append_sized(line, message, static_cast<size_t>(message_len));
    if (line.time_at != ELOG_NO_TIME) fill_time(line, time);
    elog_line_cut(line);
    elog_line_finish(line);
    return line.len;
}
