/*
 * Wraps dlopen handles, which the system counts by reference.
 */
#include <dlfcn.h>

#include "library_loader.h"

namespace library_loader {

void *load(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void *symbol(void *library, const char *name) { return dlsym(library, name); }

bool unload(void *library) { return dlclose(library) == 0; }

bool loaded(const char *path) {
    void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    // A successful RTLD_NOLOAD probe also takes a reference; without this dlclose the library
    // could never unload.
    dlclose(library);
    return true;
}

}  // namespace library_loader
