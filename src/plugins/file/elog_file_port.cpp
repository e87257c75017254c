// The file sink's port hooks. The lock keeps the sink's calls apart: the
// writer thread, a producer writing synchronously and a fork that must find
// the sink between two calls.
#include "elog_file.h"

#include "platform/platform.h"

static plat_mutex file_mutex = PLAT_MUTEX_INITIALIZER;

int elog_file_port_init(void) { return 0; }

void elog_file_port_lock(void) { plat_mutex_lock(&file_mutex); }

void elog_file_port_unlock(void) { plat_mutex_unlock(&file_mutex); }

void elog_file_port_deinit(void) {}
