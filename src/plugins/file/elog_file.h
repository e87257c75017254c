/* The log file sink: appends chunks, forces them to disk, rotates the file
 * by size into a chain of numbered files and follows the file's name. */
#ifndef ELOG_FILE_H
#define ELOG_FILE_H

#include <stddef.h>
#include <stdint.h>

/* The longest name a host gives elog_file_init; a longer one is refused
 * and the default taken. */
#define ELOG_FILE_NAME_MAX_LEN 19
#define ELOG_FILE_DEFAULT_NAME "App.log"
/* Room for a path given by start-up's configuration, terminator included. */
#define ELOG_FILE_PATH_MAX 4096
#define ELOG_FILE_MAX_SIZE 0x500000u
#define ELOG_FILE_MAX_ROTATE 10

struct elog_file_cfg {
    char name[ELOG_FILE_PATH_MAX];
    uint64_t max_size;
    int32_t max_rotate;
};

/* What elog_file_init takes in place of its built-in settings, when given
 * before it: a path of any length that fits ELOG_FILE_PATH_MAX in place of
 * the host's name (null or empty: the host's name, by its rule), and the
 * rotation limit and count. */
void elog_file_set_start(const char *start_path, uint64_t max_size, int32_t max_rotate);
/* A file that cannot be opened is told at once, on standard error, with its
 * path and the system's text; the lines that then reach no file are
 * counted, told by the first line of a file that opens later, or at the
 * process's end on standard error. */
int elog_file_init(const char *name);
/* The report of the file that elog_file_init could not open, for start-up's
 * warning record; null when it opened. */
const char *elog_file_start_failure(void);
/* Whether elog_file_init refuses this name of the host's and takes
 * ELOG_FILE_DEFAULT_NAME: one of more than ELOG_FILE_NAME_MAX_LEN
 * characters. */
bool elog_file_name_refused(const char *name);
void elog_file_config(const elog_file_cfg *cfg);
/* Appends a chunk, a run of any number of lines (its last one may be cut),
 * and hands it to the operating system in one write, split only where the
 * file passes its limit: before each line, a file already over the limit is
 * rotated first. Before the write, the name is opened again when it no
 * longer leads to the open file. elog_file_sync, once per
 * batch of chunks, forces what was written to storage. */
void elog_file_write(const char *log, size_t size);
/* The next write first closes the file and opens its name again; only sets
 * an atomic flag, so a signal handler may call it. */
void elog_file_ask_reopen(void);
void elog_file_sync(void);
/* The same at the end of a process whose other threads are gone: no lock,
 * no rotation, straight to the open file. */
void elog_file_write_direct(const char *log, size_t size);
/* Chunks are numbered from 1 as elog_file_write takes them. How many it
 * has taken, and how many bytes of chunk `chunk` reached the file: all of
 * an earlier one, none of a later one. For a process end that finds the
 * writer ended inside a write, which may have rotated the file midway. */
uint64_t elog_file_chunks_taken(void);
size_t elog_file_chunk_done(uint64_t chunk, size_t size);
/* Whether the open file ends with exactly these bytes. */
bool elog_file_ends_with(const char *log, size_t size);
void elog_file_sync_direct(void);
void elog_file_deinit(void);

/* The sink's own hooks, its port. */
int elog_file_port_init(void);
void elog_file_port_lock(void);
void elog_file_port_unlock(void);
void elog_file_port_deinit(void);
/* In a forked child: the lock made anew, free, whoever held it in the
 * parent. */
void elog_file_port_after_fork_in_child(void);

#endif
