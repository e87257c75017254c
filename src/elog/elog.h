/*
 * The logging core: levels, per-level format flags, filters, the per-tag
 * level table, the output lock and the assertion mechanism that every module
 * uses to check its preconditions.
 */
#ifndef ELOG_H
#define ELOG_H

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "VQLOGAPI.h"

#define ELOG_LVL_TOTAL_NUM 6

#define ELOG_FMT_LVL  (1u << 0)
#define ELOG_FMT_TAG  (1u << 1)
#define ELOG_FMT_TIME (1u << 2)
#define ELOG_FMT_PID  (1u << 3)
#define ELOG_FMT_TID  (1u << 4)
#define ELOG_FMT_FILE (1u << 5)
#define ELOG_FMT_FUNC (1u << 6)
#define ELOG_FMT_LINE (1u << 7)
#define ELOG_FMT_ALL  0xFFu

#define ELOG_LINE_BUF_SIZE 1024
#define ELOG_FILTER_TAG_MAX_LEN 10
#define ELOG_FILTER_KW_MAX_LEN 16
#define ELOG_FILTER_TAG_LVL_MAX_NUM 5

struct elog_tag_lvl_filter {
    uint8_t level;
    char tag[ELOG_FILTER_TAG_MAX_LEN + 1];
    bool in_use;
};

/* A per-tag level table: the level of a tag without an entry (the table's
 * neutral level) and the entries. */
struct elog_tag_lvl_table {
    uint8_t default_level;
    elog_tag_lvl_filter entries[ELOG_FILTER_TAG_LVL_MAX_NUM];
};

// Fields read without the output lock by other threads than their writer are
// atomics with relaxed order: plain loads and stores, without a data race.
// output_enabled alone is release/acquire: it publishes start-up.
struct elog_filter {
    std::atomic<uint8_t> level;
    char tag[ELOG_FILTER_TAG_MAX_LEN + 1];
    char keyword[ELOG_FILTER_KW_MAX_LEN + 1];
    // The per-tag table, changed and read only under the port's mutex;
    // records read a copy of it that its writers publish.
    elog_tag_lvl_table tag_lvl;
};

struct elog_logger {
    elog_filter filter;
    std::atomic<size_t> enabled_fmt_set[ELOG_LVL_TOTAL_NUM];
    std::atomic<bool> init_ok;
    std::atomic<bool> output_enabled;
    bool output_lock_enabled;
    bool lock_taken_while_disabled;
    bool lock_taken_while_enabled;
    bool text_color_enabled;
};

typedef void (*elog_assert_hook_t)(const char *expr, const char *func, size_t line);

extern elog_logger elog;
extern elog_assert_hook_t elog_assert_hook;
extern const char *const level_letters[ELOG_LVL_TOTAL_NUM];
extern const char *const level_colors[ELOG_LVL_TOTAL_NUM];

/* Start-up, called by vqlog_init. */
int elog_init(const char *name);
void elog_start(void);

/* Settings. */
void elog_set_output_enabled(bool enabled);
bool elog_get_output_enabled(void);
void elog_set_text_color_enabled(bool enabled);
bool elog_get_text_color_enabled(void);
void elog_set_fmt(uint8_t level, size_t set);
bool get_fmt_enabled(uint8_t level, size_t set);
/* A format set shows a piece when it has any of the piece's flags. */
inline bool elog_fmt_has_any(size_t fmt, size_t flags) { return (fmt & flags) != 0; }
void elog_set_filter(uint8_t level, const char *tag, const char *keyword);
void elog_set_filter_lvl(uint8_t level);
void elog_set_filter_tag(const char *tag);
void elog_set_filter_keyword(const char *keyword);
void elog_set_filter_tag_lvl(const char *tag, uint8_t level);
/* The level stored for the tag, else the default level of tags without an
 * entry: ELOG_LVL_VERBOSE until elog_set_filter_tag_lvl_default. Takes no
 * lock and never waits for a writer. */
uint8_t elog_get_filter_tag_lvl(const char *tag);
/* Gives every tag without an entry `level`; storing it for a tag then
 * deletes the tag's entry, as storing ELOG_LVL_VERBOSE does by default. */
void elog_set_filter_tag_lvl_default(uint8_t level);
/* Empties the table and sets its default back to ELOG_LVL_VERBOSE; inert
 * before start-up, when the table is empty. */
void elog_clear_filter_tag_lvl(void);

/* The table's rules, on a table of the caller's: a tag is known by its
 * first ELOG_FILTER_TAG_MAX_LEN characters, storing the default level
 * deletes the tag's entry, a new tag takes the lowest free entry. `clear`
 * empties it with the default `level`; `store` is false when the table is
 * full and the tag has no entry (nothing is stored); `set_default` deletes
 * the entries that hold the new default. */
void elog_tag_lvl_table_clear(elog_tag_lvl_table &table, uint8_t level);
bool elog_tag_lvl_table_store(elog_tag_lvl_table &table, const char *tag, size_t tag_len,
                              uint8_t level);
void elog_tag_lvl_table_set_default(elog_tag_lvl_table &table, uint8_t level);
/* The most verbose level a table lets through, for any tag. */
uint8_t elog_tag_lvl_table_most_verbose(const elog_tag_lvl_table &table);
/* Replaces the levels as a whole, at once for every thread: the per-tag
 * table becomes `table` and the level filter its most verbose level. False
 * before start-up (nothing changes then). */
bool elog_set_levels(const elog_tag_lvl_table &table);

/* The output lock over the port's mutex. */
void elog_output_lock(void);
void elog_output_unlock(void);
void elog_set_output_lock_enabled(bool enabled);

/* The notice of `count` lines lost, "COUNT WHAT", formatted as a warning
 * record of tag "elog" without source position by the line builder,
 * showing the time `time`, into `buf` (ELOG_LINE_BUF_SIZE bytes); its
 * length. */
struct elog_stamp;
size_t elog_drop_notice(char *buf, uint64_t count, const char *what, const elog_stamp &time);

/* Assertions. */
void elog_set_assert_hook(elog_assert_hook_t hook);
void elog_assert_failed(const char *source, const char *expr, const char *func, size_t line);

/* Checks a precondition: a failed check is reported through the hook, or as
 * an assert record, and the operation returns `result` without doing its
 * work. The condition's text is given as the report shows it. */
#define ELOG_CHECK(source, cond, text, result)                          \
    do {                                                                \
        if (!(cond)) {                                                  \
            elog_assert_failed((source), (text), __func__, __LINE__);   \
            return result;                                              \
        }                                                               \
    } while (0)

/* Secondary outputs: text written exactly as formatted, and hex dumps of
 * byte buffers, both through the output lock and the asynchronous output. */
void elog_raw_output(const char *format, ...) VQLOG_PRINTF_FORMAT(1, 2);
void elog_hexdump(const char *name, uint8_t width, const uint8_t *buf, uint16_t size);

/* Parsers of a finished, coloured line: its level (or -1), and the start and
 * length of its tag (or null). */
int elog_find_lvl(const char *log);
const char *elog_find_tag(const char *log, uint8_t lvl, size_t *tag_len);

#endif
