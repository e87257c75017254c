/*
 * Wraps Win32 module handles as untyped pointers, cast back on use.
 */
#include <windows.h>

#include "library_loader.h"

namespace library_loader {

void *load(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }

void *symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool unload(void *library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

// GetModuleHandleA adds no reference, so unlike a dlopen probe nothing needs releasing.
bool loaded(const char *path) { return GetModuleHandleA(path) != nullptr; }

}  // namespace library_loader
