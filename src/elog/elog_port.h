/* The port: console output, the library's one mutex and the record stamps. */
#ifndef ELOG_PORT_H
#define ELOG_PORT_H

#include <stddef.h>
#include <stdint.h>

int elog_port_init(const char *name);
/* Where console output goes: standard output (the default), standard error,
 * or nowhere. Chosen at start-up, before the writer thread starts. */
enum elog_console { ELOG_CONSOLE_STDOUT, ELOG_CONSOLE_STDERR, ELOG_CONSOLE_OFF };
void elog_port_set_console(elog_console console);
/* One piece, synchronously: to the log file, then the console, then the
 * file forced to storage. */
void elog_port_output(const char *log, size_t size);
/* The writer's steps: each piece to the file, then to the console; the file
 * forced once for a batch of pieces. */
void elog_port_output_file(const char *log, size_t size);
void elog_port_output_console(const char *log, size_t size);
/* Whether console output goes anywhere: without a console the writer has
 * no console stage. */
bool elog_port_console_enabled(void);
void elog_port_output_sync(void);
/* The file alone, at the end of a process whose other threads are gone
 * (their locks may stay held): pieces written past every lock, then forced. */
void elog_port_output_file_direct(const char *log, size_t size);
void elog_port_output_sync_direct(void);
/* The file sink's count of pieces taken, and how much of piece `piece`
 * reached the file (elog_file_chunk_done). */
uint64_t elog_port_output_file_pieces(void);
size_t elog_port_output_file_done(uint64_t piece, size_t size);
void elog_port_output_lock(void);
void elog_port_output_unlock(void);
/* A stamp's text (zero-terminated) and its length, valid until the next
 * call on the same thread; a time stamp's moment too, in nanoseconds since
 * 1970, which orders records. */
struct elog_stamp {
    const char *text;
    size_t len;
    uint64_t ns;
};
/* The time text of any valid clock reading: "MM-DD HH:MM:SS.mmm". */
#define ELOG_TIME_TEXT_LEN 18
elog_stamp elog_port_time_stamp(void);
elog_stamp elog_port_pid_stamp(void);
elog_stamp elog_port_tid_stamp(void);
const char *elog_port_get_time(void);
const char *elog_port_get_pid_info(void);
const char *elog_port_get_tid_info(void);

#endif
