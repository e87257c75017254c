#include "elog_port.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"

static plat_mutex output_mutex;
static plat_local_time local_time;
static char time_text[24];
static char pid_text[10];
static char tid_text[10];

// Creates the output mutex, then starts the log file sink with the name.
int elog_port_init(const char *name) {
    plat_mutex_init(&output_mutex);
    elog_file_init(name);
    return 0;
}

// Console first, then the log file, each with the same bytes.
void elog_port_output(const char *log, size_t size) {
    plat_console_write(log, static_cast<int>(size));
    elog_file_write(log, size);
}

void elog_port_output_lock(void) { plat_mutex_lock(&output_mutex); }

void elog_port_output_unlock(void) { plat_mutex_unlock(&output_mutex); }

const char *elog_port_get_time(void) {
    plat_get_local_time(&local_time);
    snprintf(time_text, sizeof time_text, "%02d-%02d %02d:%02d:%02d.%03d", local_time.month,
             local_time.day, local_time.hour, local_time.minute, local_time.second,
             local_time.milliseconds);
    return time_text;
}

const char *elog_port_get_pid_info(void) {
    snprintf(pid_text, sizeof pid_text, "pid:%04ld", static_cast<long>(static_cast<int32_t>(plat_process_id())));
    return pid_text;
}

const char *elog_port_get_tid_info(void) {
    snprintf(tid_text, sizeof tid_text, "tid:%04ld", static_cast<long>(static_cast<int32_t>(plat_thread_id())));
    return tid_text;
}
