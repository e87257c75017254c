/*
 * libvq-1: the platform library that liblog-1 imports. It collects error
 * text, hands out zero-filled debug blocks and sleeps.
 */
#ifndef VQ_H
#define VQ_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VQ_BUILDING)
#    define VQ_API __declspec(dllexport)
#  else
#    define VQ_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VQ_API __attribute__((visibility("default")))
#else
#  define VQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* With a null buffer: stores in *size the bytes the collected error text
 * needs with its terminator, or 0 when there is none. With a buffer of *size
 * bytes: writes the text, NUL-terminated, and forgets it. Returns 0. */
VQ_API int32_t VQ_GetErrors(char *buf, int32_t *size);

/* A zero-filled block of `size` bytes, or null; `src` and `line` name the
 * caller for the block's bookkeeping. */
VQ_API void *VQ_DebugZalloc(uint64_t size, const char *src, int32_t line);

/* Frees a block of VQ_DebugZalloc. Returns 0, or -1 for a null block. */
VQ_API int32_t VQ_DebugFree(void *block, const char *src, int32_t line);

/* Suspends the calling thread for about `ms` milliseconds. Returns 0. */
VQ_API int32_t VQ_SleepMs(int32_t ms);

/* Appends `text` to the collected error text. */
VQ_API void VQ_AddError(const char *text);

#ifdef __cplusplus
}
#endif

#endif
