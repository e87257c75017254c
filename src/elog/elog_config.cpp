// Settings from the environment: parsed here, handed to the port and the
// file sink before the core starts, and the levels applied once output is on.
#include "elog_config.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"

static const char TAG[] = "elog";

/* ---- parsing ------------------------------------------------------------- */

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text between `begin` and `end` without blanks around it.
static void trim(const char *&begin, const char *&end) {
    while (begin < end && is_blank(*begin)) begin++;
    while (end > begin && is_blank(end[-1])) end--;
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the `len` characters at `text` are `word`, in either case.
static bool is_word(const char *text, size_t len, const char *word) {
    if (strlen(word) != len) return false;
    for (size_t i = 0; i < len; i++) {
        if (lower(text[i]) != word[i]) return false;
    }
    return true;
}

bool elog_config_parse_level(const char *text, size_t len, uint8_t *level) {
    struct level_word {
        const char *word;
        uint8_t level;
    };
    static const level_word words[] = {
        {"a", ELOG_LVL_ASSERT},   {"assert", ELOG_LVL_ASSERT}, {"critical", ELOG_LVL_ASSERT},
        {"fatal", ELOG_LVL_ASSERT}, {"e", ELOG_LVL_ERROR},     {"error", ELOG_LVL_ERROR},
        {"err", ELOG_LVL_ERROR},  {"w", ELOG_LVL_WARN},        {"warn", ELOG_LVL_WARN},
        {"warning", ELOG_LVL_WARN}, {"i", ELOG_LVL_INFO},      {"info", ELOG_LVL_INFO},
        {"d", ELOG_LVL_DEBUG},    {"debug", ELOG_LVL_DEBUG},   {"v", ELOG_LVL_VERBOSE},
        {"verbose", ELOG_LVL_VERBOSE}, {"trace", ELOG_LVL_VERBOSE},
    };
    for (const level_word &w : words) {
        if (is_word(text, len, w.word)) {
            *level = w.level;
            return true;
        }
    }
    return false;
}

// Adds an item, as written, to a list of items left out (`list`, of
// ELOG_CONFIG_DROPPED_TEXT bytes); a list too long for its room ends in "...".
static void add_listed(char *list, const char *item, size_t len) {
    static const char CUT[] = "...";
    size_t used = strlen(list);
    if (used >= sizeof CUT - 1 && strcmp(list + used - (sizeof CUT - 1), CUT) == 0) return;
    size_t room = ELOG_CONFIG_DROPPED_TEXT - used;
    int made = snprintf(list + used, room, "%s%.*s", used > 0 ? "," : "", static_cast<int>(len), item);
    if (made >= static_cast<int>(room)) {
        memcpy(list + ELOG_CONFIG_DROPPED_TEXT - sizeof CUT, CUT, sizeof CUT);
    }
}

// One item of a level list, blanks trimmed: the default level or "off"
// (first item only) or tag=level. False for an item that is none of these.
static bool parse_level_item(elog_level_list &list, const char *begin, const char *end,
                             bool first) {
    size_t len = static_cast<size_t>(end - begin);
    const char *equals = static_cast<const char *>(memchr(begin, '=', len));
    if (equals == nullptr) {
        if (first && is_word(begin, len, "off")) {
            list.off = true;
            return true;
        }
        uint8_t level = 0;
        if (!first || !elog_config_parse_level(begin, len, &level)) return false;
        elog_tag_lvl_table_clear(list.table, level);
        return true;
    }
    const char *tag_end = equals;
    const char *level_begin = equals + 1;
    trim(begin, tag_end);
    trim(level_begin, end);
    uint8_t level = 0;
    if (begin == tag_end ||
        !elog_config_parse_level(level_begin, static_cast<size_t>(end - level_begin), &level)) {
        return false;
    }
    if (!elog_tag_lvl_table_store(list.table, begin, static_cast<size_t>(tag_end - begin), level)) {
        add_listed(list.dropped, begin, len);
    }
    return true;
}

// Every item that parses takes effect; the others are listed in `bad`, and
// empty items are passed over. False, with the list left alone, when no
// item parses.
bool elog_config_parse_levels(const char *text, elog_level_list *list) {
    elog_level_list parsed = {};
    elog_tag_lvl_table_clear(parsed.table, ELOG_LVL_VERBOSE);
    bool first = true;
    bool any = false;
    for (const char *item = text;;) {
        const char *next = strchr(item, ',');
        const char *begin = item;
        const char *end = next != nullptr ? next : item + strlen(item);
        trim(begin, end);
        if (begin != end) {
            bool good = parse_level_item(parsed, begin, end, first);
            if (!good) add_listed(parsed.bad, begin, static_cast<size_t>(end - begin));
            any = any || good;
            first = false;
        } else {
            parsed.empty = true;
        }
        if (next == nullptr) break;
        item = next + 1;
    }
    if (!any) return false;
    *list = parsed;
    return true;
}

bool elog_config_parse_console(const char *text, elog_console *console) {
    const char *end = text + strlen(text);
    trim(text, end);
    size_t len = static_cast<size_t>(end - text);
    if (is_word(text, len, "stdout")) {
        *console = ELOG_CONSOLE_STDOUT;
    } else if (is_word(text, len, "stderr")) {
        *console = ELOG_CONSOLE_STDERR;
    } else if (is_word(text, len, "off")) {
        *console = ELOG_CONSOLE_OFF;
    } else {
        return false;
    }
    return true;
}

// The decimal digits at `text`, which is left behind them; false without
// digits or for a value past `max`.
static bool parse_number(const char *&text, const char *end, uint64_t max, uint64_t *value) {
    const char *start = text;
    uint64_t result = 0;
    for (; text < end && *text >= '0' && *text <= '9'; text++) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (result > (max - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return text > start;
}

bool elog_config_parse_size(const char *text, uint64_t *size) {
    const char *end = text + strlen(text);
    trim(text, end);
    uint64_t value = 0;
    if (!parse_number(text, end, UINT64_MAX, &value)) return false;
    uint64_t unit = 1;
    if (end - text == 1 && lower(*text) == 'k') {
        unit = 1024;
    } else if (end - text == 1 && lower(*text) == 'm') {
        unit = 1024 * 1024;
    } else if (text != end) {
        return false;
    }
    if (value == 0 || value > UINT64_MAX / unit) return false;
    *size = value * unit;
    return true;
}

bool elog_config_parse_files(const char *text, int32_t *files) {
    const char *end = text + strlen(text);
    trim(text, end);
    uint64_t value = 0;
    if (!parse_number(text, end, ELOG_CONFIG_ROTATE_FILES_MAX, &value) || text != end) return false;
    *files = static_cast<int32_t>(value);
    return true;
}

/* ---- reading the environment ------------------------------------------- */

// Values and names shown in a warning are cut to this many bytes.
#define ELOG_CONFIG_SHOWN_MAX 200

static char value_buf[ELOG_FILE_PATH_MAX];
static char file_path[ELOG_FILE_PATH_MAX];
static bool levels_given;
static elog_level_list levels;
static elog_console console = ELOG_CONSOLE_STDOUT;
static uint64_t rotate_size = ELOG_FILE_MAX_SIZE;
static int32_t rotate_files = ELOG_FILE_MAX_ROTATE;
static bool crash_writes = true;

static bool take_levels(const char *text) {
    levels_given = elog_config_parse_levels(text, &levels);
    return levels_given;
}
static bool take_console(const char *text) { return elog_config_parse_console(text, &console); }
static bool take_file(const char *text) {
    memcpy(file_path, text, strlen(text) + 1);
    return true;
}
static bool take_rotate_size(const char *text) {
    return elog_config_parse_size(text, &rotate_size);
}
static bool take_rotate_files(const char *text) {
    return elog_config_parse_files(text, &rotate_files);
}
static bool take_crash(const char *text) {
    size_t len = strlen(text);
    if (is_word(text, len, "on")) {
        crash_writes = true;
    } else if (is_word(text, len, "off")) {
        crash_writes = false;
    } else {
        return false;
    }
    return true;
}

struct env_setting {
    const char *name;
    bool (*take)(const char *text);
    const char *expected;
};

static const env_setting settings[] = {
    {"VQLOG_LEVEL", take_levels,
     "a level (A E W I D V, or assert error warn info debug verbose) or off, then tag=level "
     "items, separated by commas"},
    {"VQLOG_CONSOLE", take_console, "stdout, stderr or off"},
    {"VQLOG_FILE", take_file, "a path shorter than 4096 bytes"},
    {"VQLOG_ROTATE_SIZE", take_rotate_size, "a byte count of 1 or more, with an optional K or M"},
    {"VQLOG_ROTATE_FILES", take_rotate_files, "a count from 0 to 1000"},
    {"VQLOG_CRASH", take_crash, "on or off"},
};
#define ELOG_CONFIG_SETTINGS (sizeof settings / sizeof settings[0])

// A setting whose value was ignored: the value as the warning shows it.
struct ignored_setting {
    const env_setting *setting;
    char shown[ELOG_CONFIG_SHOWN_MAX + sizeof "..."];
    size_t length;
    bool too_long;
};
static ignored_setting ignored[ELOG_CONFIG_SETTINGS];
static size_t ignored_count;

// At most ELOG_CONFIG_SHOWN_MAX bytes of the text, ended on a whole UTF-8
// character and by "..." when cut; control characters become '?', so that
// the warning stays one line.
static void show_text(char *shown, const char *text, size_t len) {
    size_t kept = len;
    if (kept > ELOG_CONFIG_SHOWN_MAX) {
        kept = ELOG_CONFIG_SHOWN_MAX;
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) kept--;
    }
    for (size_t i = 0; i < kept; i++) {
        shown[i] = static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F ? '?' : text[i];
    }
    memcpy(shown + kept, kept < len ? "..." : "", kept < len ? sizeof "..." : 1);
}

static void ignore(const env_setting &setting, const char *text, size_t length, bool too_long) {
    ignored_setting &entry = ignored[ignored_count++];
    entry.setting = &setting;
    show_text(entry.shown, text, too_long ? strlen(text) : length);
    entry.length = length;
    entry.too_long = too_long;
}

// An unset or empty variable keeps the built-in setting, as does a value
// that does not parse or does not fit.
static void read_setting(const env_setting &setting) {
    size_t length = 0;
    if (!plat_env_get(setting.name, value_buf, sizeof value_buf, &length) || length == 0) return;
    if (length >= sizeof value_buf) {
        ignore(setting, value_buf, length, true);
    } else if (!setting.take(value_buf)) {
        ignore(setting, value_buf, length, false);
    }
}

bool elog_config_crash_writes(void) { return crash_writes; }

void elog_config_load(void) {
    static bool loaded;
    if (loaded) return;
    loaded = true;
    for (const env_setting &setting : settings) read_setting(setting);
    elog_port_set_console(console);
    elog_file_set_start(file_path[0] != '\0' ? file_path : nullptr, rotate_size, rotate_files);
}

bool elog_config_console_is_stdout(void) { return console == ELOG_CONSOLE_STDOUT; }

/* ---- reporting and applying ------------------------------------------ */

static void warn(const char *message) {
    vqlog_output(ELOG_LVL_WARN, TAG, nullptr, nullptr, -1, "%s", message);
}

static void warn_refused_name(const char *name) {
    char shown[ELOG_CONFIG_SHOWN_MAX + sizeof "..."];
    show_text(shown, name, strlen(name));
    char message[ELOG_LINE_BUF_SIZE];
    snprintf(message, sizeof message,
             "log file name \"%s\" is longer than %d characters: logging to %s instead; "
             "set VQLOG_FILE to choose a longer path",
             shown, ELOG_FILE_NAME_MAX_LEN, ELOG_FILE_DEFAULT_NAME);
    warn(message);
}

static void warn_unopened_file(const char *failure) {
    char message[ELOG_LINE_BUF_SIZE];
    snprintf(message, sizeof message, "%s; lines are counted until a log file opens", failure);
    warn(message);
}

static void warn_ignored(const ignored_setting &entry) {
    char length[32] = "";
    if (entry.too_long) {
        snprintf(length, sizeof length, " (%llu bytes)", static_cast<unsigned long long>(entry.length));
    }
    char message[ELOG_LINE_BUF_SIZE];
    snprintf(message, sizeof message, "ignored %s=\"%s\"%s: expected %s", entry.setting->name,
             entry.shown, length, entry.setting->expected);
    warn(message);
}

static void warn_bad_level_items(void) {
    char message[ELOG_LINE_BUF_SIZE];
    snprintf(message, sizeof message, "VQLOG_LEVEL: ignored %s: expected %s", levels.bad,
             settings[0].expected);
    warn(message);
}

static void warn_dropped_tags(void) {
    char message[ELOG_LINE_BUF_SIZE];
    snprintf(message, sizeof message, "VQLOG_LEVEL: the per-tag level table holds %d tags; ignored %s",
             ELOG_FILTER_TAG_LVL_MAX_NUM, levels.dropped);
    warn(message);
}

// "off" switches output off: nothing is written; any other list switches
// it on and replaces the levels as a whole. False before start-up.
bool elog_config_apply_levels(const elog_level_list &list) {
    if (!elog.init_ok.load(std::memory_order_relaxed)) return false;
    if (!list.off && !elog_set_levels(list.table)) return false;
    elog_set_output_enabled(!list.off);
    return true;
}

// The warnings go out once, before the levels take effect, so that no level
// given hides them. The levels are applied at every start-up: one after
// vqlog_reset switches output on again.
void elog_config_report_and_apply(const char *name) {
    static bool reported;
    if (!reported) {
        reported = true;
        if (file_path[0] == '\0' && elog_file_name_refused(name)) warn_refused_name(name);
        if (const char *failure = elog_file_start_failure()) warn_unopened_file(failure);
        for (size_t i = 0; i < ignored_count; i++) warn_ignored(ignored[i]);
        if (levels.bad[0] != '\0') warn_bad_level_items();
        if (levels.dropped[0] != '\0') warn_dropped_tags();
    }
    if (levels_given) elog_config_apply_levels(levels);
}
