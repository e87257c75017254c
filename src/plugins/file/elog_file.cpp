#include "elog_file.h"

#include <stdio.h>
#include <string.h>

#include "elog/elog.h"
#include "platform/platform.h"

static const char SOURCE[] = "plugins/file/elog_file";

#define ELOG_FILE_PATH_BUF_SIZE 256
#define ELOG_FILE_SUFFIX_BUF_SIZE 10
// The longest piece elog_file_ends_with compares: one take of the writer.
#define ELOG_FILE_TAIL_MAX 1024

static bool init_ok;
static FILE *fp;
static int fd = -1;
static elog_file_cfg cfg;

static void adopt_stream(FILE *stream) {
    fp = stream;
    fd = stream != nullptr ? plat_file_descriptor(stream) : -1;
}

int elog_file_init(const char *name) {
    if (init_ok) return 0;
    elog_file_port_init();

    elog_file_cfg config = {};
    // Names too long for the record are replaced, not cut.
    const char *chosen = strlen(name) + 1 > sizeof config.name ? ELOG_FILE_DEFAULT_NAME : name;
    memcpy(config.name, chosen, strlen(chosen) + 1);
    config.max_size = ELOG_FILE_MAX_SIZE;
    config.max_rotate = ELOG_FILE_MAX_ROTATE;
    elog_file_config(&config);

    init_ok = true;
    return 0;
}

void elog_file_config(const elog_file_cfg *config) {
    if (fp != nullptr) fclose(fp);
    elog_file_port_lock();
    cfg = *config;
    adopt_stream(plat_file_open_append(cfg.name));
    elog_file_port_unlock();
}

// True when the file that now bears the configured name is over the limit;
// it need not be the open one, which may have been moved or removed.
static bool elog_file_need_rotate(void) {
    uint64_t size = 0;
    if (!plat_file_size_by_name(cfg.name, &size)) return false;
    return size > cfg.max_size;
}

// Moves N.(R-2) to N.(R-1), ..., N.0 to N.1, then N to N.0. Failed renames
// (missing files among them) are skipped.
static void elog_file_rotate(void) {
    char source[ELOG_FILE_PATH_BUF_SIZE];
    char target[ELOG_FILE_PATH_BUF_SIZE];
    size_t name_len = strlen(cfg.name);
    memcpy(source, cfg.name, name_len + 1);
    memcpy(target, cfg.name, name_len + 1);
    for (int32_t n = cfg.max_rotate - 1; n >= 0; n--) {
        if (n == 0) {
            source[name_len] = '\0';
        } else {
            snprintf(source + name_len, ELOG_FILE_SUFFIX_BUF_SIZE, ".%d", static_cast<int>(n - 1));
        }
        snprintf(target + name_len, ELOG_FILE_SUFFIX_BUF_SIZE, ".%d", static_cast<int>(n));
        plat_file_rename(source, target);
    }
}

// The new file is opened before the old one is closed, so a failed reopen
// leaves the sink with the stream it had.
static bool elog_file_reopen(void) {
    FILE *stream = plat_file_open_append(cfg.name);
    if (stream == nullptr) return false;
    if (fp != nullptr) {
        // What was written to the old file reaches storage before it is let go.
        plat_file_sync(fp);
        fclose(fp);
    }
    adopt_stream(stream);
    return true;
}

void elog_file_write(const char *log, size_t size) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    ELOG_CHECK(SOURCE, log, "log", );
    elog_file_port_lock();

    uint64_t file_size = 0;
    if (!plat_file_size_by_descriptor(fd, &file_size)) file_size = 0;
    if (file_size > cfg.max_size) {
        if (elog_file_need_rotate()) elog_file_rotate();
        if (!elog_file_reopen()) {
            elog_file_port_unlock();
            return;
        }
    }
    // A sink whose open failed has no stream and writes nothing.
    if (fp != nullptr) {
        fwrite(log, size, 1, fp);
        fflush(fp);
    }
    elog_file_port_unlock();
}

// Forcing the data to storage costs far more than the write: a writer that
// writes many chunks at once forces them once, after the last.
void elog_file_sync(void) {
    elog_file_port_lock();
    if (fp != nullptr) plat_file_sync(fp);
    elog_file_port_unlock();
}

// A thread that the system ended may have held the sink's lock or the
// stream's; the stream has no bytes of its own, since every write flushes it.
void elog_file_write_direct(const char *log, size_t size) { plat_file_write_descriptor(fd, log, size); }

bool elog_file_ends_with(const char *log, size_t size) {
    char tail[ELOG_FILE_TAIL_MAX];
    uint64_t file_size = 0;
    if (size > sizeof tail || !plat_file_size_by_descriptor(fd, &file_size) || file_size < size) {
        return false;
    }
    return plat_file_read_at(fd, file_size - size, tail, size) && memcmp(tail, log, size) == 0;
}

void elog_file_sync_direct(void) { plat_file_sync_descriptor(fd); }

// Closes the file; the sink forgets its stream, so nothing writes to a
// closed one.
void elog_file_deinit(void) {
    ELOG_CHECK(SOURCE, init_ok, "init_ok", );
    elog_file_port_deinit();
    if (fp != nullptr) fclose(fp);
    adopt_stream(nullptr);
}
