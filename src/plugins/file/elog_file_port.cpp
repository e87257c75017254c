// The file sink's port hooks. The lock keeps the sink's calls apart: the
// writer thread, a producer writing synchronously and a fork that must find
// the sink between two calls.
#include "elog_file.h"

#include "platform/platform.h"

static plat_mutex file_mutex = PLAT_MUTEX_INITIALIZER;

// A fork may find the writer inside a sink call: the child, whose one
// thread is not that writer, gets the lock anew.
static void renew_lock_in_child(void) { plat_mutex_reinit(&file_mutex); }

int elog_file_port_init(void) { return plat_at_fork(nullptr, nullptr, renew_lock_in_child); }

void elog_file_port_lock(void) { plat_mutex_lock(&file_mutex); }

void elog_file_port_unlock(void) { plat_mutex_unlock(&file_mutex); }

void elog_file_port_deinit(void) {}
