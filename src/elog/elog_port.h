/* The port: console output, the library's one mutex and the record stamps. */
#ifndef ELOG_PORT_H
#define ELOG_PORT_H

#include <stddef.h>

int elog_port_init(const char *name);
void elog_port_output(const char *log, size_t size);
void elog_port_output_lock(void);
void elog_port_output_unlock(void);
const char *elog_port_get_time(void);
const char *elog_port_get_pid_info(void);
const char *elog_port_get_tid_info(void);

#endif
