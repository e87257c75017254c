// The file sink's port hooks. The lock keeps the sink's calls apart: the
// writer thread and a producer writing synchronously. It is held across file
// writes and the forced write to storage, so no fork handler takes it: a
// forked child makes it anew instead.
#include "elog_file.h"

#include "platform/platform.h"

static plat_mutex file_mutex = PLAT_MUTEX_INITIALIZER;

int elog_file_port_init(void) { return 0; }

void elog_file_port_lock(void) { plat_mutex_lock(&file_mutex); }

void elog_file_port_unlock(void) { plat_mutex_unlock(&file_mutex); }

void elog_file_port_deinit(void) {}

// The child's one thread is the forking one: a parent thread that held the
// lock across a write is not there to let it go.
void elog_file_port_after_fork_in_child(void) { plat_mutex_init(&file_mutex); }
