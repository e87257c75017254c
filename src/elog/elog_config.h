/*
 * Settings from the environment, read once at start-up:
 *   VQLOG_LEVEL        a level, then tag=level items: "I,net=D,db=E"
 *   VQLOG_CONSOLE      stdout (the default), stderr or off
 *   VQLOG_FILE         the log file's path, in place of the host's name
 *   VQLOG_ROTATE_SIZE  the rotation limit in bytes, with an optional K or M
 *   VQLOG_ROTATE_FILES the number of numbered files, 0 to 1000
 *   VQLOG_CRASH        on (the default) or off: whether a crash writes the
 *                      queued lines to the file before the process dies
 * An unset or empty variable keeps the built-in setting; so does one that
 * does not parse, and start-up then logs a warning naming it. The parsers
 * below read a text alone; the rest reads the environment and applies.
 */
#ifndef ELOG_CONFIG_H
#define ELOG_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "elog.h"
#include "elog_port.h"

#define ELOG_CONFIG_ROTATE_FILES_MAX 1000
/* Room for the items of a level list that the per-tag table could not take. */
#define ELOG_CONFIG_DROPPED_TEXT 128

/* A parsed level list: the per-tag table as storing the items in order
 * leaves it (the first item's level, or ELOG_LVL_VERBOSE, as its default).
 * `off`: the first item was "off", and nothing is written. `dropped` lists
 * the items, as written, that found the table full, `bad` those that did
 * not parse; `empty`: an item was empty (passed over). */
struct elog_level_list {
    bool off;
    bool empty;
    elog_tag_lvl_table table;
    char dropped[ELOG_CONFIG_DROPPED_TEXT];
    char bad[ELOG_CONFIG_DROPPED_TEXT];
};

/* Each parser returns false, leaving its result alone, for a text that does
 * not parse or is out of range; the level list's, only when none of its
 * items parses. Letters are taken in either case. */
bool elog_config_parse_level(const char *text, size_t len, uint8_t *level);
bool elog_config_parse_levels(const char *text, elog_level_list *list);
bool elog_config_parse_console(const char *text, elog_console *console);
/* At least one byte, K and M being 1024 and 1048576 bytes. */
bool elog_config_parse_size(const char *text, uint64_t *size);
bool elog_config_parse_files(const char *text, int32_t *files);

/* Start-up's three steps, each run once per process. Before elog_init:
 * reads the environment and hands the console choice to the port and the
 * file's settings to the sink. */
void elog_config_load(void);
/* Whether standard output carries the console lines (and so is made
 * unbuffered by start-up). */
bool elog_config_console_is_stdout(void);
/* Whether start-up installs the crash handlers (VQLOG_CRASH). */
bool elog_config_crash_writes(void);
/* Once output is on: a warning record (tag "elog") for each setting that
 * was ignored, for the per-tag items that found the table full and for a
 * host's name that the file sink refused; then the levels take effect. */
void elog_config_report_and_apply(const char *name);
/* The levels of a parsed list, in effect for every thread at once ("off":
 * output switched off; any other list switches it on). False before
 * start-up, when nothing changes. */
bool elog_config_apply_levels(const elog_level_list &list);

#endif
