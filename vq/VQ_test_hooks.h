/*
 * Test hooks of libvq-1, exported only by the test build of the stand-in
 * (compiled with VQ_TEST_HOOKS); the installed library has none of them.
 */
#ifndef VQ_TEST_HOOKS_H
#define VQ_TEST_HOOKS_H

#include "VQ.h"

#ifdef __cplusplus
extern "C" {
#endif

VQ_API int32_t VQ_DebugLiveBlocks(void);        /* blocks not yet freed */
VQ_API void VQ_DebugFailNextAllocs(int32_t n);  /* the next n allocations fail */
VQ_API int32_t VQ_SleepCount(void);             /* VQ_SleepMs calls so far */

#ifdef __cplusplus
}
#endif

#endif
