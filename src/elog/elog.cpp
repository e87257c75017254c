// The logging core: settings, the output lock, assertions, the per-tag level
// table, start-up and the record formatter behind vqlog_output.
#include "elog.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "elog_async.h"
#include "elog_line.h"
#include "elog_port.h"
#include "elog_printf.h"
#include "elog_utils.h"

elog_logger elog;
elog_assert_hook_t elog_assert_hook;

const char *const level_letters[ELOG_LVL_TOTAL_NUM] = {"A", "E", "W", "I", "D", "V"};
const char *const level_colors[ELOG_LVL_TOTAL_NUM] = {"35;22m", "31;22m", "33;22m",
                                                      "36;22m", "32;22m", "34;22m"};

static const char SOURCE[] = "elog/elog";
static const char LEVEL_TEXT[] = "level <= ELOG_LVL_VERBOSE";
static const char TAG_TEXT[] = "tag != ((void *)0)";

#define LOG_FILE_NAME_MAX_LEN 47
static char log_file_name[LOG_FILE_NAME_MAX_LEN + 1];

// The line buffer of raw output and hex dumps, used only under the output
// lock; records are built in a buffer of their thread's.
static char log_buf[ELOG_LINE_BUF_SIZE];

// Whether this thread is inside the output path: building a record's line,
// or taking, holding or releasing the output lock or the port's mutex. A record emitted from there
// (a signal handler, an assert report) would deadlock on the lock or
// overwrite the line being built, so it is dropped. The mark is set before
// the mutex is taken and cleared only once it is released: a handler that
// interrupts the thread anywhere in between finds it set. Volatile, so that
// neither store moves across the mutex calls.
static thread_local volatile sig_atomic_t inside_output_here;

static void reset_tag_lvl(void);

/* ---- start-up ---------------------------------------------------------- */

int elog_init(const char *name) {
    if (log_file_name[0] != '\0') return 0;
    if (name != nullptr) {
        strncpy(log_file_name, name, LOG_FILE_NAME_MAX_LEN);
    }
    if (elog.init_ok.load(std::memory_order_relaxed)) return 0;

    int result = elog_port_init(log_file_name);
    if (result != 0) return result;
    // The lock is on before the worker starts: a host thread's vqlog_flush
    // may wake the worker at once, and its take must find the lock as every
    // later one does.
    elog_set_output_lock_enabled(true);
    elog.lock_taken_while_disabled = false;
    elog.lock_taken_while_enabled = false;
    result = elog_async_init();
    if (result != 0) return result;

    elog_set_text_color_enabled(false);
    elog_set_filter_lvl(ELOG_LVL_VERBOSE);
    reset_tag_lvl();
    elog.init_ok.store(true, std::memory_order_relaxed);
    return 0;
}

void elog_start(void) {
    elog_set_output_enabled(true);
    elog_async_enabled(true);
}

/* ---- assertions -------------------------------------------------------- */

void elog_set_assert_hook(elog_assert_hook_t hook) { elog_assert_hook = hook; }

void elog_assert_failed(const char *source, const char *expr, const char *func, size_t line) {
    if (elog_assert_hook != nullptr) {
        elog_assert_hook(expr, func, line);
        return;
    }
    vqlog_output(ELOG_LVL_ASSERT, "elog", source, func, static_cast<int32_t>(line),
                 "(%s) has assert failed at %s:%ld.", expr, func, static_cast<long>(line));
}

/* ---- switches and format sets ------------------------------------------ */

void elog_set_output_enabled(bool enabled) {
    ELOG_CHECK(SOURCE, (enabled == false) || (enabled == true),
               "(enabled == false) || (enabled == true)", );
    // Release, and acquire in the getter: a thread that finds output on also
    // sees everything start-up made before it (mutex, semaphore, log file).
    elog.output_enabled.store(enabled, std::memory_order_release);
}

bool elog_get_output_enabled(void) { return elog.output_enabled.load(std::memory_order_acquire); }

void elog_set_text_color_enabled(bool enabled) { elog.text_color_enabled = enabled; }

bool elog_get_text_color_enabled(void) { return elog.text_color_enabled; }

void elog_set_fmt(uint8_t level, size_t set) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    elog.enabled_fmt_set[level].store(set, std::memory_order_relaxed);
}

// The same question for a level already known to be valid.
static bool level_fmt_has(uint8_t level, size_t flags) {
    return elog_fmt_has_any(elog.enabled_fmt_set[level].load(std::memory_order_relaxed), flags);
}

bool get_fmt_enabled(uint8_t level, size_t set) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, false);
    return level_fmt_has(level, set);
}

/* ---- filters ------------------------------------------------------------- */

// Copies at most `max_len` characters and fills the rest of them with NUL;
// the field's last byte, past `max_len`, is never written. Null empties it.
static void copy_filter_text(char *field, const char *text, size_t max_len) {
    strncpy(field, text != nullptr ? text : "", max_len);
}

void elog_set_filter(uint8_t level, const char *tag, const char *keyword) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    elog_set_filter_lvl(level);
    elog_set_filter_tag(tag);
    elog_set_filter_keyword(keyword);
}

void elog_set_filter_lvl(uint8_t level) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    elog.filter.level.store(level, std::memory_order_relaxed);
}

void elog_set_filter_tag(const char *tag) {
    copy_filter_text(elog.filter.tag, tag, ELOG_FILTER_TAG_MAX_LEN);
}

void elog_set_filter_keyword(const char *keyword) {
    copy_filter_text(elog.filter.keyword, keyword, ELOG_FILTER_KW_MAX_LEN);
}

/* ---- the output path's mark ---------------------------------------------- */

static void enter_output_path(void) { inside_output_here = 1; }

static void leave_output_path(void) { inside_output_here = 0; }

// A record may be made unless its thread is already inside the output path.
static bool outside_output_path(void) { return inside_output_here == 0; }

// A record of `level` that the re-entry rule drops is counted, and told in
// the next notice of lost lines, when output would have kept it. Only
// atomics are read: this runs in signal handlers.
static void count_reentered(uint8_t level) {
    if (elog_get_output_enabled() && level <= elog.filter.level.load(std::memory_order_relaxed)) {
        elog_async_count_reentry_drop();
    }
}

/* ---- per-tag level table ---------------------------------------------- */

// The writers (a tag's level, the default, the clear, a whole new table)
// change elog.filter's table among themselves under the port's mutex, then
// publish it: they fill one of a few copies made of atomics, one that no
// record is sent to, and point records at it with one atomic store. A
// record reads the copy it was sent to without any lock. Each copy carries
// a sequence number, odd while a writer fills it: a reading that finds it
// odd or changed was overtaken by several publications in turn (the writers
// made progress) and starts again from the newest copy. No reader ever
// waits for a writer, and no reading is sent to a copy being filled.
#define TAG_LVL_COPIES 4

// A tag's first 10 characters, cut at its end and padded with NUL bytes, as
// two words: two tags match as the table has it exactly when their keys are
// equal.
struct tag_lvl_key {
    uint64_t words[2];
};

static_assert(ELOG_FILTER_TAG_MAX_LEN <= sizeof(tag_lvl_key), "a key holds the characters compared");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "records read the keys without a lock");

static tag_lvl_key make_tag_lvl_key(const char *tag, size_t max_len) {
    char text[sizeof(tag_lvl_key)] = {};
    for (size_t i = 0; i < ELOG_FILTER_TAG_MAX_LEN && i < max_len && tag[i] != '\0'; i++) {
        text[i] = tag[i];
    }
    tag_lvl_key key;
    memcpy(key.words, text, sizeof text);
    return key;
}

static bool same_key(const tag_lvl_key &a, const tag_lvl_key &b) {
    return a.words[0] == b.words[0] && a.words[1] == b.words[1];
}

struct tag_lvl_published_entry {
    std::atomic<uint64_t> key[2]{};
    std::atomic<uint8_t> level{0};
};

// The entries in use, in the table's order, packed at the front, and the
// level of a tag without an entry.
struct tag_lvl_published {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint8_t> default_level{ELOG_LVL_VERBOSE};
    std::atomic<uint8_t> count{0};
    tag_lvl_published_entry entries[ELOG_FILTER_TAG_LVL_MAX_NUM]{};
};

static tag_lvl_published published_tag_lvl[TAG_LVL_COPIES];
static std::atomic<tag_lvl_published *> current_tag_lvl{&published_tag_lvl[0]};
// The copy filled last; only writers use it, under the port's mutex.
static size_t current_copy;

// Fills a copy no record is sent to. The stores are releases: a reader
// whose acquiring load finds one of them has also passed the odd number,
// and so finds the number changed when it reads it again (its loads are
// acquires, so that last reading of the number comes after them).
static void fill_tag_lvl_copy(tag_lvl_published &to, const elog_tag_lvl_table &table) {
    uint32_t sequence = to.sequence.load(std::memory_order_relaxed);
    to.sequence.store(sequence + 1, std::memory_order_relaxed);
    uint8_t count = 0;
    for (const elog_tag_lvl_filter &entry : table.entries) {
        if (!entry.in_use) continue;
        tag_lvl_key key = make_tag_lvl_key(entry.tag, ELOG_FILTER_TAG_MAX_LEN);
        tag_lvl_published_entry &copy = to.entries[count++];
        copy.key[0].store(key.words[0], std::memory_order_release);
        copy.key[1].store(key.words[1], std::memory_order_release);
        copy.level.store(entry.level, std::memory_order_release);
    }
    to.count.store(count, std::memory_order_release);
    to.default_level.store(table.default_level, std::memory_order_release);
    to.sequence.store(sequence + 2, std::memory_order_release);
}

// Under the port's mutex.
static void publish_tag_lvl(void) {
    current_copy = (current_copy + 1) % TAG_LVL_COPIES;
    tag_lvl_published &next = published_tag_lvl[current_copy];
    fill_tag_lvl_copy(next, elog.filter.tag_lvl);
    current_tag_lvl.store(&next, std::memory_order_release);
}

// One reading of a published copy, through atomics only; false when a
// writer refilled the copy meanwhile, and `level` may then come from a torn
// copy. An empty table gives the default without the tag being looked at.
static bool read_published_tag_lvl(const tag_lvl_published &from, const char *tag, uint8_t *level) {
    uint32_t sequence = from.sequence.load(std::memory_order_acquire);
    if ((sequence & 1) != 0) return false;
    uint8_t found = from.default_level.load(std::memory_order_acquire);
    uint8_t count = from.count.load(std::memory_order_acquire);
    if (count > 0) {
        tag_lvl_key key = make_tag_lvl_key(tag, ELOG_FILTER_TAG_MAX_LEN);
        for (uint8_t i = 0; i < count && i < ELOG_FILTER_TAG_LVL_MAX_NUM; i++) {
            const tag_lvl_published_entry &entry = from.entries[i];
            tag_lvl_key stored = {{entry.key[0].load(std::memory_order_acquire),
                                   entry.key[1].load(std::memory_order_acquire)}};
            if (same_key(stored, key)) {
                found = entry.level.load(std::memory_order_acquire);
                break;
            }
        }
    }
    *level = found;
    return from.sequence.load(std::memory_order_relaxed) == sequence;
}

/* ---- the table's rules ---------------------------------------------------- */

static elog_tag_lvl_filter *find_tag_lvl(elog_tag_lvl_table &table, const tag_lvl_key &key) {
    for (elog_tag_lvl_filter &entry : table.entries) {
        if (entry.in_use && same_key(make_tag_lvl_key(entry.tag, ELOG_FILTER_TAG_MAX_LEN), key)) {
            return &entry;
        }
    }
    return nullptr;
}

static elog_tag_lvl_filter *find_free_tag_lvl(elog_tag_lvl_table &table) {
    for (elog_tag_lvl_filter &entry : table.entries) {
        if (!entry.in_use) return &entry;
    }
    return nullptr;
}

static void clear_tag_lvl(elog_tag_lvl_filter &entry) {
    entry.level = 0;
    memset(entry.tag, 0, sizeof entry.tag);
    entry.in_use = false;
}

void elog_tag_lvl_table_clear(elog_tag_lvl_table &table, uint8_t level) {
    for (elog_tag_lvl_filter &entry : table.entries) clear_tag_lvl(entry);
    table.default_level = level;
}

bool elog_tag_lvl_table_store(elog_tag_lvl_table &table, const char *tag, size_t tag_len,
                              uint8_t level) {
    tag_lvl_key key = make_tag_lvl_key(tag, tag_len);
    elog_tag_lvl_filter *entry = find_tag_lvl(table, key);
    if (entry != nullptr) {
        if (level == table.default_level) {
            clear_tag_lvl(*entry);
        } else {
            entry->level = level;
        }
        return true;
    }
    if (level == table.default_level) return true;
    entry = find_free_tag_lvl(table);
    if (entry == nullptr) return false;
    memcpy(entry->tag, &key, ELOG_FILTER_TAG_MAX_LEN);
    entry->level = level;
    entry->in_use = true;
    return true;
}

void elog_tag_lvl_table_set_default(elog_tag_lvl_table &table, uint8_t level) {
    table.default_level = level;
    for (elog_tag_lvl_filter &entry : table.entries) {
        if (entry.in_use && entry.level == level) clear_tag_lvl(entry);
    }
}

uint8_t elog_tag_lvl_table_most_verbose(const elog_tag_lvl_table &table) {
    uint8_t most = table.default_level;
    for (const elog_tag_lvl_filter &entry : table.entries) {
        if (entry.in_use && entry.level > most) most = entry.level;
    }
    return most;
}

/* ---- the core's table ------------------------------------------------------ */

// The writers take the port's mutex directly, and are inside the output path
// while they hold it; each publishes the table before letting the mutex go.
static void lock_tag_lvl(void) {
    enter_output_path();
    elog_port_output_lock();
}

static void publish_and_unlock_tag_lvl(void) {
    publish_tag_lvl();
    elog_port_output_unlock();
    leave_output_path();
}

static bool valid_table(const elog_tag_lvl_table &table) {
    if (table.default_level > ELOG_LVL_VERBOSE) return false;
    for (const elog_tag_lvl_filter &entry : table.entries) {
        if (entry.in_use && entry.level > ELOG_LVL_VERBOSE) return false;
    }
    return true;
}

void elog_set_filter_tag_lvl(const char *tag, uint8_t level) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    ELOG_CHECK(SOURCE, tag != nullptr, TAG_TEXT, );
    if (!elog.init_ok.load(std::memory_order_relaxed)) return;

    lock_tag_lvl();
    elog_tag_lvl_table_store(elog.filter.tag_lvl, tag, ELOG_FILTER_TAG_MAX_LEN, level);
    publish_and_unlock_tag_lvl();
}

uint8_t elog_get_filter_tag_lvl(const char *tag) {
    ELOG_CHECK(SOURCE, tag != nullptr, TAG_TEXT, ELOG_LVL_VERBOSE);
    if (!elog.init_ok.load(std::memory_order_relaxed)) return ELOG_LVL_VERBOSE;

    uint8_t level = ELOG_LVL_VERBOSE;
    while (!read_published_tag_lvl(*current_tag_lvl.load(std::memory_order_acquire), tag, &level)) {
    }
    return level;
}

void elog_set_filter_tag_lvl_default(uint8_t level) {
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    if (!elog.init_ok.load(std::memory_order_relaxed)) return;

    lock_tag_lvl();
    elog_tag_lvl_table_set_default(elog.filter.tag_lvl, level);
    publish_and_unlock_tag_lvl();
}

// The level filter changes under the same mutex as the table, so that two
// callers at once leave the filter and the table of one of them.
bool elog_set_levels(const elog_tag_lvl_table &table) {
    ELOG_CHECK(SOURCE, valid_table(table), "valid_table(table)", false);
    if (!elog.init_ok.load(std::memory_order_relaxed)) return false;

    lock_tag_lvl();
    elog.filter.tag_lvl = table;
    elog_set_filter_lvl(elog_tag_lvl_table_most_verbose(table));
    publish_and_unlock_tag_lvl();
    return true;
}

// Back to the empty table of start-up, whose default is ELOG_LVL_VERBOSE.
// Start-up calls it once the port's mutex exists.
static void reset_tag_lvl(void) {
    lock_tag_lvl();
    elog_tag_lvl_table_clear(elog.filter.tag_lvl, ELOG_LVL_VERBOSE);
    publish_and_unlock_tag_lvl();
}

// Before start-up the table is empty already, and the mutex not made yet.
void elog_clear_filter_tag_lvl(void) {
    if (!elog.init_ok.load(std::memory_order_relaxed)) return;
    reset_tag_lvl();
}

/* ---- output lock --------------------------------------------------------- */

// The flag of a lock taken with the mutex is cleared before the mutex is
// released, so it is only ever written by the mutex's holder.
void elog_output_lock(void) {
    enter_output_path();
    if (elog.output_lock_enabled) {
        elog_port_output_lock();
        elog.lock_taken_while_enabled = true;
    } else {
        elog.lock_taken_while_disabled = true;
    }
}

void elog_output_unlock(void) {
    if (elog.output_lock_enabled) {
        elog.lock_taken_while_enabled = false;
        elog_port_output_unlock();
    } else {
        elog.lock_taken_while_disabled = false;
    }
    leave_output_path();
}

// Switching on brings the mutex into line with a lock that spans the switch.
void elog_set_output_lock_enabled(bool enabled) {
    elog.output_lock_enabled = enabled;
    if (!enabled) return;
    if (elog.lock_taken_while_disabled && !elog.lock_taken_while_enabled) {
        elog_port_output_lock();
    } else if (elog.lock_taken_while_enabled && !elog.lock_taken_while_disabled) {
        elog_port_output_unlock();
    }
}

/* ---- record formatting --------------------------------------------------- */

// Each thread builds its record's line in a buffer of its own.
static thread_local char line_here[ELOG_LINE_BUF_SIZE];

// The keyword is searched in the whole line built so far.
static bool keyword_passes(elog_line &line) {
    if (elog.filter.keyword[0] == '\0') return true;
    line.buf[line.len] = '\0';
    return strstr(line.buf, elog.filter.keyword) != nullptr;
}

// The tag filter keeps a text that contains it; the empty filter keeps all.
static bool tag_filter_passes(const char *text) {
    return elog.filter.tag[0] == '\0' || strstr(text, elog.filter.tag) != nullptr;
}

// The cheap filters run before the lock and before any formatting.
static bool record_passes_filters(uint8_t level, const char *tag) {
    if (!elog_get_output_enabled()) return false;
    if (level > elog.filter.level.load(std::memory_order_relaxed)) return false;
    if (level > elog_get_filter_tag_lvl(tag)) return false;
    return tag_filter_passes(tag);
}

// The time (read as the record began, or now while output is synchronous),
// the keyword filter (which sees the time too) and the line's end.
static bool finish_record(elog_line &line, elog_stamp &time) {
    time = elog_line_stamp(line, time);
    elog_line_cut(line);
    if (!keyword_passes(line)) return false;
    elog_line_finish(line);
    return true;
}

// The thread is inside the output path from the start of its line: a record
// made meanwhile on the thread (a signal handler's) would overwrite it. The
// line is built in its place in the thread's queue, without a lock; the
// writer is woken at once only for levels A and E.
extern "C" void vqlog_output(uint8_t level, const char *tag, const char *file, const char *func,
                             int32_t line, const char *format, ...) {
    if (!outside_output_path()) {
        count_reentered(level);
        return;
    }
    if (tag == nullptr) tag = "";
    ELOG_CHECK(SOURCE, level <= ELOG_LVL_VERBOSE, LEVEL_TEXT, );
    if (!record_passes_filters(level, tag) || format == nullptr) return;
    // Measured only for a record that is kept: only the tag field needs it.
    size_t tag_len = strlen(tag);

    enter_output_path();
    elog_record record;
    elog_async_begin_line(record, line_here);
    elog_line text = elog_line_in(record.buf);
    elog_line_header(text, level, tag, tag_len, file, func, line);
    va_list args;
    va_start(args, format);
    elog_line_message(text, format, args);
    va_end(args);
    bool wake = elog_async_output_line(level, record, text, finish_record);
    leave_output_path();
    if (wake) elog_async_output_notice();
}

/* ---- raw output ---------------------------------------------------------- */

// The text exactly as formatted, cut to what the line buffer holds before
// its terminator; no filter applies and nothing is added.
void elog_raw_output(const char *format, ...) {
    if (!outside_output_path() || !elog_get_output_enabled() || format == nullptr) return;

    va_list args;
    va_start(args, format);
    elog_output_lock();
    int result = elog_vsnprintf(log_buf, ELOG_LINE_BUF_SIZE, format, args);
    va_end(args);
    size_t len = result < 0 || result >= ELOG_LINE_BUF_SIZE ? ELOG_LINE_BUF_SIZE - 1
                                                            : static_cast<size_t>(result);
    bool wake = elog_async_output(ELOG_LVL_ASSERT, log_buf, len);
    elog_output_unlock();
    if (wake) elog_async_output_notice();
}

/* ---- hex dump ------------------------------------------------------------ */

#define ELOG_HEX_GROUP_SIZE 8

// A dump counts as a debug-level output; only the tag filter's text, searched
// in the dump's name, applies beside the level filter.
static bool hexdump_passes_filters(const char *name) {
    if (!elog_get_output_enabled()) return false;
    if (elog.filter.level.load(std::memory_order_relaxed) < ELOG_LVL_DEBUG) return false;
    return tag_filter_passes(name);
}

static void append_hex_header(elog_line &line, const char *name, size_t offset, uint8_t width) {
    int result = snprintf(line.buf, ELOG_LINE_BUF_SIZE, "D/HEX %s: %04X-%04X: ", name,
                          static_cast<unsigned>(offset),
                          static_cast<unsigned>(offset + width - 1));
    line.len = result < 0 || result > ELOG_LINE_BUF_SIZE ? ELOG_LINE_BUF_SIZE
                                                         : static_cast<size_t>(result);
}

// One column per unit of the width: the byte in hex, or blanks past the data,
// with a gap after every group of eight columns.
static void append_hex_columns(elog_line &line, const uint8_t *buf, size_t count, uint8_t width) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t column = 0; column < width; column++) {
        if (column < count) {
            const char hex[] = {digits[buf[column] >> 4], digits[buf[column] & 0x0F], ' ', '\0'};
            elog_line_append(line, hex);
        } else {
            elog_line_append(line, "   ");
        }
        if ((column + 1) % ELOG_HEX_GROUP_SIZE == 0) elog_line_append(line, " ");
    }
}

static void append_text_columns(elog_line &line, const uint8_t *buf, size_t count) {
    for (size_t column = 0; column < count; column++) {
        bool printable = buf[column] >= 0x20 && buf[column] <= 0x7E;
        const char text[] = {printable ? static_cast<char>(buf[column]) : '.', '\0'};
        elog_line_append(line, text);
    }
}

// Builds the line of the bytes from `offset` on in the shared line buffer;
// the line feed always fits.
static size_t format_hex_line(const char *name, uint8_t width, const uint8_t *buf, size_t size,
                              size_t offset) {
    size_t count = size - offset < width ? size - offset : width;
    elog_line line = elog_line_in(log_buf);
    append_hex_header(line, name, offset, width);
    append_hex_columns(line, buf + offset, count, width);
    elog_line_append(line, "  ");
    append_text_columns(line, buf + offset, count);
    if (line.len + 1 > ELOG_LINE_BUF_SIZE) line.len = ELOG_LINE_BUF_SIZE - 1;
    elog_line_append(line, "\n");
    return line.len;
}

struct dump_lines {
    const char *name;
    uint8_t width;
    const uint8_t *buf;
    size_t size;
};

static size_t make_dump_line(void *ctx, size_t index, const char **text) {
    const dump_lines &dump = *static_cast<const dump_lines *>(ctx);
    *text = log_buf;
    return format_hex_line(dump.name, dump.width, dump.buf, dump.size, index * dump.width);
}

// The offset is counted in size_t, so a dump ends at any width; a width of 0
// or a missing name or buffer writes nothing. The whole dump goes out under
// one hold of the output lock, as one record, so its lines stay together.
void elog_hexdump(const char *name, uint8_t width, const uint8_t *buf, uint16_t size) {
    if (name == nullptr || buf == nullptr || width == 0) return;
    if (!outside_output_path() || !hexdump_passes_filters(name)) return;

    dump_lines dump = {name, width, buf, size};
    size_t lines = (static_cast<size_t>(size) + width - 1) / width;
    elog_output_lock();
    bool wake = lines != 0 && elog_async_output_lines(ELOG_LVL_DEBUG, lines, make_dump_line, &dump);
    elog_output_unlock();
    if (wake) elog_async_output_notice();
}

/* ---- line parsing -------------------------------------------------------- */

#define ELOG_COLOR_INTRO_LEN 2
#define ELOG_TAG_SEARCH_LEN 10

static const char *const fmt_lvl_texts[ELOG_LVL_TOTAL_NUM] = {
    "elog.enabled_fmt_set[ELOG_LVL_ASSERT] & ELOG_FMT_LVL",
    "elog.enabled_fmt_set[ELOG_LVL_ERROR] & ELOG_FMT_LVL",
    "elog.enabled_fmt_set[ELOG_LVL_WARN] & ELOG_FMT_LVL",
    "elog.enabled_fmt_set[ELOG_LVL_INFO] & ELOG_FMT_LVL",
    "elog.enabled_fmt_set[ELOG_LVL_DEBUG] & ELOG_FMT_LVL",
    "elog.enabled_fmt_set[ELOG_LVL_VERBOSE] & ELOG_FMT_LVL",
};

// Whether the line holds at least `len` bytes before its terminating zero.
static bool line_holds(const char *log, size_t len) { return strnlen(log, len) == len; }

// The level whose colour string follows the escape introducer "\x1b[".
int elog_find_lvl(const char *log) {
    ELOG_CHECK(SOURCE, log != nullptr, "log", -1);
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        ELOG_CHECK(SOURCE, level_fmt_has(level, ELOG_FMT_LVL), fmt_lvl_texts[level], -1);
    }
    for (uint8_t level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
        size_t color_len = strlen(level_colors[level]);
        if (line_holds(log, ELOG_COLOR_INTRO_LEN + color_len) &&
            memcmp(log + ELOG_COLOR_INTRO_LEN, level_colors[level], color_len) == 0) {
            return level;
        }
    }
    return -1;
}

// The tag is taken to start just after the colour prefix and the level
// letter, and to end at the first blank among the 10 bytes from there.
const char *elog_find_tag(const char *log, uint8_t lvl, size_t *tag_len) {
    ELOG_CHECK(SOURCE, log != nullptr, "log", nullptr);
    ELOG_CHECK(SOURCE, tag_len != nullptr, "tag_len", nullptr);
    ELOG_CHECK(SOURCE, lvl < ELOG_LVL_TOTAL_NUM, "lvl < ELOG_LVL_TOTAL_NUM", nullptr);
    ELOG_CHECK(SOURCE, level_fmt_has(lvl, ELOG_FMT_TAG), "elog.enabled_fmt_set[lvl] & ELOG_FMT_TAG",
               nullptr);
    size_t start = ELOG_COLOR_INTRO_LEN + strlen(level_colors[lvl]) + strlen(level_letters[lvl]);
    if (!line_holds(log, start)) return nullptr;
    const char *tag = log + start;
    for (size_t i = 0; i < ELOG_TAG_SEARCH_LEN && tag[i] != '\0'; i++) {
        if (tag[i] == ' ') {
            *tag_len = i;
            return tag;
        }
    }
    return nullptr;
}
