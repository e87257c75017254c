/* Sends every line of the log to the systemd journal as well, through the
 * line hook: each entry carries the line as its message, the level as the
 * journal's priority and the record's tag in VQLOG_TAG. The hook runs on a
 * thread of the library's, after the line is in the file, so a slow
 * journal holds up neither the host nor the file.
 *
 *   ./journald_bridge && journalctl -t journald_bridge -o verbose -n 3
 */
#define LOG_TAG "bridge"
#include "VQLOGAPI.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

/* The journal's priority of each level, A to V; a line without a level
 * counts as info. */
static int priority_of(int level) {
    static const int priorities[] = {LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
    return level >= ELOG_LVL_ASSERT && level <= ELOG_LVL_VERBOSE ? priorities[level] : LOG_INFO;
}

static void to_journal(void *ctx, int level, const char *tag, const char *line, size_t len) {
    sd_journal_send("MESSAGE=%.*s", (int)len, line, "PRIORITY=%d", priority_of(level),
                    "SYSLOG_IDENTIFIER=%s", (const char *)ctx, "VQLOG_TAG=%s", tag, NULL);
}

int main(void) {
    vqlog_init("bridge.log");
    vqlog_setLineHook(to_journal, "journald_bridge");
    ELOG_I("service started, version %d", vqlog_version());
    ELOG_W("disk %s is %d%% full", "/var", 91);
    ELOG_E("upstream %s did not answer", "db1");
    /* Until the lines are in the file and, briefly, handed to the hook. */
    vqlog_waitLogOutput();
    vqlog_setLineHook(NULL, NULL);
    return 0;
}
