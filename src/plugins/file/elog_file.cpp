#include "elog_file.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "elog/elog.h"
#include "elog/elog_port.h"
#include "platform/platform.h"

static const char SOURCE[] = "plugins/file/elog_file";

// Room for the log file's absolute path, terminator included. A configured
// name that does not fit there as an absolute path is used as given.
#define ELOG_FILE_PATH_BUF_SIZE ELOG_FILE_PATH_MAX
// The rotation's names: the path and a suffix, ".rotating" or "." and any
// 32-bit index.
#define ELOG_FILE_SUFFIX_BUF_SIZE 16
#define ELOG_FILE_NAME_BUF_SIZE (ELOG_FILE_PATH_BUF_SIZE + ELOG_FILE_SUFFIX_BUF_SIZE)
// The bytes elog_file_ends_with reads from the file at a time.
#define ELOG_FILE_TAIL_BLOCK 1024
// Where the current file waits while the numbered files move along.
#define ELOG_FILE_TEMP_SUFFIX ".rotating"
#define ELOG_FILE_TEMP_INDEX (-1)
// A refused rotation is tried again once the file has grown this much
// further, or in the next clock second.
#define ELOG_FILE_ROTATE_RETRY_BYTES 0x10000u
// Room for the report of a log file that cannot be opened: its path, the
// system's text and the words around them.
#define ELOG_FILE_REPORT_BUF_SIZE (ELOG_FILE_PATH_BUF_SIZE + 512)
// How long a rotation waits for another process's (a forked child's, its
// parent's) rotation of the same chain; past it, the rotation counts as
// refused.
#define ELOG_FILE_HOLD_WAIT_MS 1000u

static bool init_ok;
static bool closed;
static plat_file file = PLAT_FILE_NONE;
static plat_file_id file_id;
static elog_file_cfg cfg;
// The configuration elog_file_init applies: the built-in one unless
// elog_file_set_start gave another before it.
static elog_file_cfg start_cfg = {"", ELOG_FILE_MAX_SIZE, ELOG_FILE_MAX_ROTATE};
static bool start_path_given;
// The configured name made absolute when it was configured: a later change
// of the working directory moves neither the file nor its rotation.
static char path[ELOG_FILE_PATH_BUF_SIZE];
// The rotation's names. The sink's calls never overlap, and the writer's
// stack is spared two paths.
static char source[ELOG_FILE_NAME_BUF_SIZE];
static char target[ELOG_FILE_NAME_BUF_SIZE];

// The chunk elog_file_write has taken last, and its bytes in the file.
static std::atomic<uint64_t> chunks_taken;
static std::atomic<size_t> chunk_written;
// Set from the start of a rotation until the name is open again: a process
// end that finds it set finishes the rotation's renames first.
static std::atomic<bool> rotation_under_way;

// Set by elog_file_ask_reopen (a signal handler's, say), taken by the next
// write.
static std::atomic<bool> reopen_asked;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

// The last refused rotation: the file's size and the clock second then.
static bool rotate_refused;
static uint64_t refused_size;
static int64_t refused_second;

// The open file's size, 0 when it cannot be asked. It is asked of the file
// when the file is opened and once per batch (elog_file_sync), and counted on
// by the sink's own writes in between: a size query per piece halved the
// lines per second the writer gets to storage. Another process's writes to
// the file count from the next batch on.
static uint64_t file_size;

// Bytes of the file's last line that no line feed has ended yet.
static uint64_t open_line_bytes;
// The start of the line now arriving was lost: the rest of it is dropped.
static bool dropping_line;
// A cut line could not be trimmed away: a line feed ends it before anything
// else is written.
static bool cut_line_unended;

// The report of the log file that could not be opened at start-up, empty
// when it opened, and the system's error of the last open at configuration.
static char start_failure[ELOG_FILE_REPORT_BUF_SIZE];
static int config_open_error;
// Lines that reached no log file (none was open, or the reopen after a
// rotation failed) since the last notice of them.
static uint64_t unwritten_lines;

static void restore_waiting_file(void);
static void after_fork_in_child(void);

static int64_t clock_second(void) {
    int64_t seconds = 0;
    uint16_t milliseconds = 0;
    plat_get_clock(&seconds, &milliseconds);
    return seconds;
}

static void ask_file_size(void) {
    if (file == PLAT_FILE_NONE || !plat_file_size(file, &file_size)) file_size = 0;
}

static void adopt_file(plat_file opened) {
    file = opened;
    if (opened == PLAT_FILE_NONE || !plat_file_id_of(opened, &file_id)) file_id = plat_file_id{};
    ask_file_size();
    open_line_bytes = 0;
    cut_line_unended = false;
}

bool elog_file_name_refused(const char *name) {
    return name != nullptr && strlen(name) > ELOG_FILE_NAME_MAX_LEN;
}

// A missing, empty or refused name gives the default; long names are
// replaced, not cut.
static const char *chosen_name(const char *name) {
    if (name == nullptr || name[0] == '\0' || elog_file_name_refused(name)) {
        return ELOG_FILE_DEFAULT_NAME;
    }
    return name;
}

void elog_file_set_start(const char *start_path, uint64_t max_size, int32_t max_rotate) {
    if (init_ok) return;
    start_path_given = start_path != nullptr && start_path[0] != '\0' &&
                       strlen(start_path) < sizeof start_cfg.name;
    if (start_path_given) memcpy(start_cfg.name, start_path, strlen(start_path) + 1);
    start_cfg.max_size = max_size;
    start_cfg.max_rotate = max_rotate;
}

// One line on standard error, the library's own: for a host whose console
// is off, a GUI host or a service, the only place left to say it.
static void report_line(const char *text) {
    static char line[ELOG_FILE_REPORT_BUF_SIZE + 16];
    snprintf(line, sizeof line, "vqlog: %s\n", text);
    plat_report_line(line);
}

static void report_start_failure(void) {
    char error[256];
    plat_error_text(config_open_error, error, sizeof error);
    snprintf(start_failure, sizeof start_failure, "cannot open log file \"%s\": %s", path, error);
    report_line(start_failure);
}

// At the process's end, lines that no file took since the last notice are
// told on standard error: no file ever opened, or none did again. With the
// other threads gone, one of them may hold the sink's lock.
static void report_unwritten_at_end(bool others_gone) {
    if (!others_gone) elog_file_port_lock();
    uint64_t lines = unwritten_lines;
    if (!others_gone) elog_file_port_unlock();
    if (lines == 0) return;
    char text[64];
    snprintf(text, sizeof text, "%llu lines reached no log file", static_cast<unsigned long long>(lines));
    report_line(text);
}

int elog_file_init(const char *name) {
    if (init_ok) return 0;
    elog_file_port_init();
    plat_at_fork(nullptr, nullptr, after_fork_in_child);

    if (!start_path_given) {
        const char *chosen = chosen_name(name);
        memcpy(start_cfg.name, chosen, strlen(chosen) + 1);
    }
    elog_file_config(&start_cfg);
    if (file == PLAT_FILE_NONE) report_start_failure();
    plat_at_process_end(report_unwritten_at_end);

    init_ok = true;
    return 0;
}

const char *elog_file_start_failure(void) { return start_failure[0] != '\0' ? start_failure : nullptr; }

void elog_file_config(const elog_file_cfg *config) {
    if (file != PLAT_FILE_NONE) plat_file_close(file);
    elog_file_port_lock();
    cfg = *config;
    // Without a working directory to go by, the name is used as given.
    if (!plat_file_absolute_path(cfg.name, path, sizeof path)) {
        snprintf(path, sizeof path, "%s", cfg.name);
    }
    rotate_refused = false;
    restore_waiting_file();
    plat_file opened = plat_file_open_append(path);
    config_open_error = opened == PLAT_FILE_NONE ? plat_last_error() : 0;
    adopt_file(opened);
    elog_file_port_unlock();
}

// True when the file that now bears the configured name is over the limit;
// it need not be the open one, which may have been moved or removed.
static bool elog_file_need_rotate(void) {
    uint64_t size = 0;
    if (!plat_file_size_by_name(path, &size)) return false;
    return size > cfg.max_size;
}

static bool name_taken(const char *name) {
    uint64_t size = 0;
    return plat_file_size_by_name(name, &size);
}

// Writes the suffix ".n" (or the temporary one, for ELOG_FILE_TEMP_INDEX)
// right behind the path's `len` bytes.
static void put_suffix(char *name, size_t len, int32_t n) {
    if (n == ELOG_FILE_TEMP_INDEX) {
        snprintf(name + len, ELOG_FILE_SUFFIX_BUF_SIZE, "%s", ELOG_FILE_TEMP_SUFFIX);
    } else {
        snprintf(name + len, ELOG_FILE_SUFFIX_BUF_SIZE, ".%d", static_cast<int>(n));
    }
}

static int rename_numbered(size_t len, int32_t from, int32_t to) {
    put_suffix(source, len, from);
    put_suffix(target, len, to);
    return plat_file_rename(source, target);
}

// The first index of the chain that no file bears; the oldest, whose file
// a rotation drops, when every one is taken.
static int32_t first_free_index(size_t len) {
    for (int32_t n = 0; n < cfg.max_rotate - 1; n++) {
        put_suffix(target, len, n);
        if (!name_taken(target)) return n;
    }
    return cfg.max_rotate - 1;
}

// Puts the file waiting under the temporary name at the head of the chain:
// N.(k-1) becomes N.k, ..., N.0 becomes N.1, then the waiting file N.0,
// where N.k is the first free index. The shift stops at the first refused
// rename and the result is false; since only a free index (or the oldest
// file) is ever replaced, a shift cut short loses no file, and the next one
// starts at the index it left free.
static bool chain_waiting_file(size_t len) {
    for (int32_t n = first_free_index(len); n >= 1; n--) {
        if (rename_numbered(len, n - 1, n) != 0) return false;
    }
    return rename_numbered(len, ELOG_FILE_TEMP_INDEX, 0) == 0;
}

static void start_rotation_names(size_t len) {
    memcpy(source, path, len + 1);
    memcpy(target, path, len + 1);
}

// A rotation cut short by the end of its process leaves the current file
// under the temporary name: it goes back under the name when that is free,
// or else to the head of the chain.
static void restore_waiting_file(void) {
    size_t len = strlen(path);
    start_rotation_names(len);
    put_suffix(source, len, ELOG_FILE_TEMP_INDEX);
    if (!name_taken(source)) return;
    if (!name_taken(path)) {
        plat_file_rename(source, path);
    } else if (cfg.max_rotate > 0) {
        chain_waiting_file(len);
    }
}

// Moves the current file to the temporary name, then puts it at the head of
// the chain. False when a rename was refused: the current file keeps its
// name, and every numbered file is still there. A file left waiting by an
// earlier rotation goes into the chain first.
static bool elog_file_rotate(void) {
    if (cfg.max_rotate <= 0) return true;
    size_t len = strlen(path);
    start_rotation_names(len);
    put_suffix(target, len, ELOG_FILE_TEMP_INDEX);
    if (name_taken(target) && !chain_waiting_file(len)) return false;
    put_suffix(target, len, ELOG_FILE_TEMP_INDEX);
    if (plat_file_rename(path, target) != 0) return false;
    if (chain_waiting_file(len)) return true;
    put_suffix(source, len, ELOG_FILE_TEMP_INDEX);
    plat_file_rename(source, path);
    return false;
}

// Lets go of a file the sink no longer holds: its handle is forgotten
// before it is closed, so a writer ended in between (at process end) leaves
// no closed handle for the end's last writes.
static void let_go(plat_file old, bool sync) {
    if (old == PLAT_FILE_NONE) return;
    if (sync) plat_file_sync(old);
    plat_file_close(old);
}

// The new file is opened before the old one is let go, so a failed reopen
// leaves the sink with the file it had. What was written to the old file
// reaches storage before it is let go.
static bool elog_file_reopen(void) {
    plat_file opened = plat_file_open_append(path);
    if (opened == PLAT_FILE_NONE) return false;
    plat_file old = file;
    adopt_file(opened);
    let_go(old, true);
    return true;
}

// The file size from which a line needs the rotation check before it: past
// the limit, and after a refused rotation, past the back-off's growth
// within the clock second of the refusal. A chain of no numbered files is
// never rotated: no size needs the check.
static uint64_t rotation_check_size(void) {
    if (cfg.max_rotate <= 0) return UINT64_MAX;
    uint64_t check = cfg.max_size == UINT64_MAX ? UINT64_MAX : cfg.max_size + 1;
    if (rotate_refused && clock_second() == refused_second &&
        refused_size + ELOG_FILE_ROTATE_RETRY_BYTES > check) {
        check = refused_size + ELOG_FILE_ROTATE_RETRY_BYTES;
    }
    return check;
}

// Rotates the chain when the file under the name is over the limit. Other
// processes may rotate the same chain (a forked child and its parent): the
// file under the name is held while it is looked at and moved, so that one
// rotation at a time shifts the chain and the next finds the new file. False
// when the rotation was refused.
static bool rotate_if_over(void) {
    plat_file held;
    if (!plat_file_hold_by_name(path, ELOG_FILE_HOLD_WAIT_MS, &held)) return false;
    bool refused = elog_file_need_rotate() && !elog_file_rotate();
    plat_file_release_hold(held);
    return !refused;
}

// The file is over the limit: rotates it when the file under the name is
// over it too, then reopens the name. False when the chunk is to be
// dropped; a refused rotation keeps the current file and writes on in it.
static bool rotate_when_due(uint64_t size) {
    rotation_under_way.store(true, std::memory_order_release);
    if (!rotate_if_over()) {
        rotation_under_way.store(false, std::memory_order_release);
        rotate_refused = true;
        refused_size = size;
        refused_second = clock_second();
        return true;
    }
    rotate_refused = false;
    bool reopened = elog_file_reopen();
    rotation_under_way.store(false, std::memory_order_release);
    return reopened;
}

// The count of unended bytes once `written` bytes of `data` are in the file.
static void count_open_line(const char *data, size_t written) {
    for (size_t i = written; i > 0; i--) {
        if (data[i - 1] == '\n') {
            open_line_bytes = written - i;
            return;
        }
    }
    open_line_bytes += written;
}

// The file system took less than a part of a chunk: the rest of the chunk is
// given up, the cut line is trimmed off the file, or, if the file cannot be
// cut, marked to be ended with a line feed. A chunk that ends inside a line
// (`ends_line` false) leaves the rest of that line to be dropped.
static void give_up_chunk(bool ends_line) {
    dropping_line = !ends_line;
    if (open_line_bytes == 0) return;
    uint64_t end = 0;
    if (plat_file_size(file, &end) && end >= open_line_bytes &&
        plat_file_truncate(file, end - open_line_bytes)) {
        file_size = end - open_line_bytes;
        open_line_bytes = 0;
        return;
    }
    cut_line_unended = true;
}

// Writes to the open file and counts what it took into its size.
static size_t write_counted(const char *data, size_t size) {
    size_t written = plat_file_write(file, data, size);
    file_size += written;
    return written;
}

// Appends one part of a chunk, in one write. False when the file system
// refused some of it.
static bool append_part(const char *part, size_t size) {
    if (cut_line_unended) {
        if (write_counted("\n", 1) != 1) return false;
        cut_line_unended = false;
        open_line_bytes = 0;
    }
    size_t written = write_counted(part, size);
    count_open_line(part, written);
    chunk_written.store(chunk_written.load(std::memory_order_relaxed) + written, std::memory_order_release);
    return written == size;
}

// The bytes of a chunk that go out before the next rotation check: up to
// and including the line feed after which the file reaches `check_size`
// bytes, or the whole rest when no such line ends in it.
static size_t part_before_check(const char *log, size_t size, uint64_t check_size) {
    uint64_t reach = check_size > file_size + 1 ? check_size - file_size - 1 : 0;
    if (reach >= size) return size;
    const char *line_end = static_cast<const char *>(memchr(log + reach, '\n', size - reach));
    return line_end == nullptr ? size : static_cast<size_t>(line_end + 1 - log);
}

// A chunk may go on with a line that an earlier one began: no rotation
// splits a line that a record can make. A longer one (raw text without line
// feeds) may be rotated between its chunks.
static bool at_line_start(void) { return open_line_bytes == 0 || open_line_bytes >= ELOG_LINE_BUF_SIZE; }

// After a lost line start, the chunk's bytes up to and including the next
// line feed are the rest of the lost line: they are skipped.
static size_t skip_dropped_line(const char *log, size_t size) {
    if (!dropping_line) return 0;
    const char *line_end = static_cast<const char *>(memchr(log, '\n', size));
    if (line_end == nullptr) return size;
    dropping_line = false;
    return static_cast<size_t>(line_end + 1 - log);
}

// Whether a chunk ends its last line (an empty one ends none it began).
static bool ends_with_line_feed(const char *log, size_t size) { return size == 0 || log[size - 1] == '\n'; }

// The lines of a chunk that reach no file are counted, a cut one among
// them; the rest of that one is dropped when it comes.
static void count_unwritten(const char *log, size_t size, bool ends_line) {
    const char *end = log + size;
    for (const char *at = log;; at++) {
        at = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        if (at == nullptr) break;
        unwritten_lines++;
    }
    if (!ends_line) {
        unwritten_lines++;
        dropping_line = true;
    }
}

// The first line of a file that opens after lines reached none tells how
// many; false when the file refused it.
static bool tell_unwritten_lines(void) {
    char notice[ELOG_LINE_BUF_SIZE];
    size_t len = elog_drop_notice(notice, unwritten_lines, "lines reached no log file before this one opened",
                                  elog_port_time_stamp());
    if (!append_part(notice, len)) return false;
    unwritten_lines = 0;
    return true;
}

// Appends the chunk so that the rotation points fall where a writer that
// wrote its lines one at a time would have put them: each part runs up to
// the line that brings the next rotation check, which comes before the next
// line. Only whole lines are left after a refused write: nothing runs on
// from a line that was cut. A failed reopen drops the rest of the chunk.
static void append_chunk(const char *log, size_t size) {
    bool ends_line = ends_with_line_feed(log, size);
    size_t skipped = skip_dropped_line(log, size);
    if (skipped == size && size != 0) return;
    log += skipped;
    size -= skipped;
    do {
        uint64_t check_size = rotation_check_size();
        if (file_size >= check_size && at_line_start()) {
            if (!rotate_when_due(file_size)) {
                count_unwritten(log, size, ends_line);
                return;
            }
            check_size = rotation_check_size();
        }
        // A sink whose open failed has no file, and counts what it cannot write.
        if (file == PLAT_FILE_NONE) {
            count_unwritten(log, size, ends_line);
            return;
        }
        if (unwritten_lines != 0 && at_line_start() && !tell_unwritten_lines()) {
            give_up_chunk(ends_line);
            return;
        }
        size_t part = part_before_check(log, size, check_size);
        if (!append_part(log, part)) {
            give_up_chunk(ends_line);
            return;
        }
        log += part;
        size -= part;
    } while (size != 0);
}

// Before every write: when the name no longer leads to the open file (it
// was removed, renamed away or replaced), or no file is open, the name is
// opened again. One look-up by name on POSIX, so that the lines of the next
// batch after a move already go under the name.
static void follow_name(void) {
    plat_file_id named;
    if (file != PLAT_FILE_NONE && plat_file_id_by_name(path, &named) &&
        named.volume == file_id.volume && named.index == file_id.index) {
        return;
    }
    // A file removed while open keeps its name on Windows until its last
    // handle is closed: ours goes first, so that a new file can take it.
    if (file != PLAT_FILE_NONE && plat_file_removed(file)) {
        plat_file old = file;
        adopt_file(PLAT_FILE_NONE);
        let_go(old, false);
    }
    elog_file_reopen();
}

void elog_file_write(const char *log, size_t size) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    ELOG_CHECK(SOURCE, log, "log", );
    elog_file_port_lock();
    chunk_written.store(0, std::memory_order_relaxed);
    chunks_taken.fetch_add(1, std::memory_order_release);
    // Before the write, so that the first lines after a move of the file go
    // under the name.
    if (!closed && reopen_asked.exchange(false, std::memory_order_relaxed)) elog_file_reopen();
    if (!closed) follow_name();
    append_chunk(log, size);
    elog_file_port_unlock();
}

void elog_file_ask_reopen(void) { reopen_asked.store(true, std::memory_order_relaxed); }

// Called once per batch of writes: forcing the data to storage costs far
// more than the write.
void elog_file_sync(void) {
    elog_file_port_lock();
    if (file != PLAT_FILE_NONE) plat_file_sync(file);
    ask_file_size();
    elog_file_port_unlock();
}

// The child's one thread is the forking one. A parent thread may have held
// the sink's lock across a write or a rotation: the lock is made anew. The
// child looks at the name before its first write, as every write does. No
// file is touched here: the fork waits for no storage.
static void after_fork_in_child(void) { elog_file_port_after_fork_in_child(); }

uint64_t elog_file_chunks_taken(void) { return chunks_taken.load(std::memory_order_acquire); }

size_t elog_file_chunk_done(uint64_t chunk, size_t size) {
    uint64_t taken = chunks_taken.load(std::memory_order_acquire);
    if (chunk != taken) return chunk < taken ? size : 0;
    size_t done = chunk_written.load(std::memory_order_acquire);
    return done < size ? done : size;
}

// A rotation that the end of the process cut short: the file waiting under
// the temporary name goes back under the name (or to the chain's head) and
// the name is opened, so that the last lines go under it.
static void finish_cut_rotation(void) {
    if (!rotation_under_way.exchange(false, std::memory_order_acq_rel)) return;
    restore_waiting_file();
    elog_file_reopen();
}

// A thread that the system ended may have held the sink's lock: these go
// straight to the open file, without rotation or the check of the name.
void elog_file_write_direct(const char *log, size_t size) {
    finish_cut_rotation();
    if (file != PLAT_FILE_NONE) {
        plat_file_write(file, log, size);
    } else {
        count_unwritten(log, size, ends_with_line_feed(log, size));
    }
}

// Compared a block at a time from the end: a run of lines may be far larger
// than the block.
bool elog_file_ends_with(const char *log, size_t size) {
    char block[ELOG_FILE_TAIL_BLOCK];
    uint64_t end = 0;
    if (!plat_file_size(file, &end) || end < size) return false;
    for (size_t left = size; left > 0;) {
        size_t part = left < sizeof block ? left : sizeof block;
        left -= part;
        if (!plat_file_read_at(file, end - size + left, block, part) || memcmp(block, log + left, part) != 0) {
            return false;
        }
    }
    return true;
}

void elog_file_sync_direct(void) {
    if (file != PLAT_FILE_NONE) plat_file_sync(file);
}

// Closes the file; the sink forgets it, so nothing writes to a closed one,
// and no longer follows its name.
void elog_file_deinit(void) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    elog_file_port_deinit();
    plat_file old = file;
    adopt_file(PLAT_FILE_NONE);
    let_go(old, false);
    closed = true;
}
