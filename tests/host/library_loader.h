// Loading and unloading a shared library at run time, as a host that loads
// the logger on demand does.
#ifndef LIBRARY_LOADER_H
#define LIBRARY_LOADER_H

namespace library_loader {

void *load(const char *path);
void *symbol(void *library, const char *name);
// True when the platform reports the unload as done.
bool unload(void *library);
// Whether the library is still loaded in the process; loads nothing.
bool loaded(const char *path);

}  // namespace library_loader

#endif
