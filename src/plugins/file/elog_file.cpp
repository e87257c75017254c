#include "elog_file.h"

#include <stdio.h>
#include <string.h>

#include "elog/elog.h"
#include "platform/platform.h"

static const char SOURCE[] = "plugins/file/elog_file";

// Room for the log file's absolute path. A configured name that does not
// fit there as an absolute path is used as given.
#define ELOG_FILE_PATH_BUF_SIZE ELOG_FILE_PATH_MAX
#define ELOG_FILE_SUFFIX_BUF_SIZE 10
// The longest piece elog_file_ends_with compares: one take of the writer.
#define ELOG_FILE_TAIL_MAX 1024
// Where the current file waits while the numbered files move along.
#define ELOG_FILE_TEMP_SUFFIX ".rotating"
// A refused rotation is tried again once the file has grown this much
// further, or in the next clock second.
#define ELOG_FILE_ROTATE_RETRY_BYTES 0x10000u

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
static char source[ELOG_FILE_PATH_BUF_SIZE + ELOG_FILE_SUFFIX_BUF_SIZE];
static char target[ELOG_FILE_PATH_BUF_SIZE + ELOG_FILE_SUFFIX_BUF_SIZE];

// The clock second of the last check that the name still leads to the
// open file.
static int64_t name_checked_second;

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

int elog_file_init(const char *name) {
    if (init_ok) return 0;
    elog_file_port_init();

    if (!start_path_given) {
        const char *chosen = chosen_name(name);
        memcpy(start_cfg.name, chosen, strlen(chosen) + 1);
    }
    elog_file_config(&start_cfg);

    init_ok = true;
    return 0;
}

void elog_file_config(const elog_file_cfg *config) {
    if (file != PLAT_FILE_NONE) plat_file_close(file);
    elog_file_port_lock();
    cfg = *config;
    // Without a working directory to go by, the name is used as given.
    if (!plat_file_absolute_path(cfg.name, path, sizeof path)) {
        snprintf(path, sizeof path, "%s", cfg.name);
    }
    rotate_refused = false;
    adopt_file(plat_file_open_append(path));
    elog_file_port_unlock();
}

// True when the file that now bears the configured name is over the limit;
// it need not be the open one, which may have been moved or removed.
static bool elog_file_need_rotate(void) {
    uint64_t size = 0;
    if (!plat_file_size_by_name(path, &size)) return false;
    return size > cfg.max_size;
}

// Writes the suffix ".n" (or the temporary one, for n < 0) right behind the
// path's `len` bytes.
static void put_suffix(char *name, size_t len, int32_t n) {
    if (n < 0) {
        snprintf(name + len, ELOG_FILE_SUFFIX_BUF_SIZE, "%s", ELOG_FILE_TEMP_SUFFIX);
    } else {
        snprintf(name + len, ELOG_FILE_SUFFIX_BUF_SIZE, ".%d", static_cast<int>(n));
    }
}

// Moves the current file to the temporary name, then N.(R-2) to N.(R-1),
// ..., N.0 to N.1, and the current file on to N.0. When the first rename is
// refused nothing else moves, and the result is false. Other failed renames
// (missing files among them) are skipped; a current file that cannot become
// N.0 goes back under its name.
static bool elog_file_rotate(void) {
    if (cfg.max_rotate <= 0) return true;
    size_t len = strlen(path);
    memcpy(source, path, len + 1);
    memcpy(target, path, len + 1);
    put_suffix(target, len, -1);
    if (plat_file_rename(path, target) != 0) return false;
    for (int32_t n = cfg.max_rotate - 1; n >= 1; n--) {
        put_suffix(source, len, n - 1);
        put_suffix(target, len, n);
        plat_file_rename(source, target);
    }
    put_suffix(source, len, -1);
    put_suffix(target, len, 0);
    if (plat_file_rename(source, target) != 0) plat_file_rename(source, path);
    return true;
}

// The new file is opened before the old one is closed, so a failed reopen
// leaves the sink with the file it had.
static bool elog_file_reopen(void) {
    plat_file opened = plat_file_open_append(path);
    if (opened == PLAT_FILE_NONE) return false;
    if (file != PLAT_FILE_NONE) {
        // What was written to the old file reaches storage before it is let go.
        plat_file_sync(file);
        plat_file_close(file);
    }
    adopt_file(opened);
    return true;
}

// After a refused rotation, a file of `size` bytes waits for the next try.
static bool rotation_backs_off(uint64_t size) {
    if (!rotate_refused) return false;
    return size < refused_size + ELOG_FILE_ROTATE_RETRY_BYTES && clock_second() == refused_second;
}

// The file is over the limit: rotates it when the file under the name is
// over it too, then reopens the name. False when the chunk is to be
// dropped; a refused rotation keeps the current file and writes on in it.
static bool rotate_when_due(uint64_t size) {
    if (elog_file_need_rotate() && !elog_file_rotate()) {
        rotate_refused = true;
        refused_size = size;
        refused_second = clock_second();
        return true;
    }
    rotate_refused = false;
    return elog_file_reopen();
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

// The file system took less than the whole chunk: the cut line is trimmed
// off the file, or, if the file cannot be cut, marked to be ended with a
// line feed. A chunk that ended inside a line leaves the rest of that line
// to be dropped.
static void give_up_chunk(const char *log, size_t size) {
    dropping_line = size > 0 && log[size - 1] != '\n';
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

// Appends the chunk so that the file only ever grows by whole lines after a
// refused write: nothing runs on from a line that was cut.
static void append_chunk(const char *log, size_t size) {
    if (dropping_line) {
        const char *line_end = static_cast<const char *>(memchr(log, '\n', size));
        if (line_end == nullptr) return;
        dropping_line = false;
        size -= static_cast<size_t>(line_end + 1 - log);
        log = line_end + 1;
    }
    if (cut_line_unended) {
        if (write_counted("\n", 1) != 1) {
            give_up_chunk(log, size);
            return;
        }
        cut_line_unended = false;
        open_line_bytes = 0;
    }
    size_t written = write_counted(log, size);
    count_open_line(log, written);
    if (written < size) give_up_chunk(log, size);
}

void elog_file_write(const char *log, size_t size) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    ELOG_CHECK(SOURCE, log, "log", );
    elog_file_port_lock();

    if (file_size > cfg.max_size && !rotation_backs_off(file_size) && !rotate_when_due(file_size)) {
        elog_file_port_unlock();
        return;
    }
    // A sink whose open failed has no file and writes nothing.
    if (file != PLAT_FILE_NONE) append_chunk(log, size);
    elog_file_port_unlock();
}

// Once per clock second at most: when the name no longer leads to the open
// file (it was removed, renamed away or replaced), or no file was ever
// opened, the name is opened again. One look-up by name on POSIX.
static void follow_name(void) {
    int64_t now = clock_second();
    if (now == name_checked_second) return;
    name_checked_second = now;
    plat_file_id named;
    if (file != PLAT_FILE_NONE && plat_file_id_by_name(path, &named) &&
        named.volume == file_id.volume && named.index == file_id.index) {
        return;
    }
    // A file removed while open keeps its name on Windows until its last
    // handle is closed: ours goes first, so that a new file can take it.
    if (file != PLAT_FILE_NONE && plat_file_removed(file)) {
        plat_file_close(file);
        adopt_file(PLAT_FILE_NONE);
    }
    elog_file_reopen();
}

// Called once per batch of writes: forcing the data to storage costs far
// more than the write, and the check of the name rides along with it.
void elog_file_sync(void) {
    elog_file_port_lock();
    if (file != PLAT_FILE_NONE) plat_file_sync(file);
    if (init_ok && !closed) follow_name();
    ask_file_size();
    elog_file_port_unlock();
}

// A thread that the system ended may have held the sink's lock: these go
// straight to the open file, without rotation or the check of the name.
void elog_file_write_direct(const char *log, size_t size) {
    if (file != PLAT_FILE_NONE) plat_file_write(file, log, size);
}

bool elog_file_ends_with(const char *log, size_t size) {
    char tail[ELOG_FILE_TAIL_MAX];
    uint64_t end = 0;
    if (size > sizeof tail || !plat_file_size(file, &end) || end < size) return false;
    return plat_file_read_at(file, end - size, tail, size) && memcmp(tail, log, size) == 0;
}

void elog_file_sync_direct(void) {
    if (file != PLAT_FILE_NONE) plat_file_sync(file);
}

// Closes the file; the sink forgets it, so nothing writes to a closed one,
// and no longer follows its name.
void elog_file_deinit(void) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    elog_file_port_deinit();
    if (file != PLAT_FILE_NONE) plat_file_close(file);
    adopt_file(PLAT_FILE_NONE);
    closed = true;
}
