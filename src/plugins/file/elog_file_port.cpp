// The file sink's port hooks. The sink's callers already keep its calls
// apart (the output lock, or the single writer thread), so the lock hooks
// have nothing to do.
#include "elog_file.h"

int elog_file_port_init(void) { return 0; }

void elog_file_port_lock(void) {}

void elog_file_port_unlock(void) {}

void elog_file_port_deinit(void) {}
