/* A host built with MinGW: logs the table of wide conversions that the
 * Microsoft-ABI host logs (tests/msvc/conversions.h) through liblog-1.dll,
 * then waits for the output. */
#include <stddef.h>

#include "VQLOGAPI.h"
#include "conversions.h"

/* The compiler checks formats by C's letters, which have no w. */
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

int main(void) {
    vqlog_init("wide.log");
#define WIDE(expected, ...) vqlog_output(ELOG_LVL_INFO, "mingw", NULL, NULL, -1, __VA_ARGS__);
    VQLOG_WIDE_CONVERSIONS(WIDE)
#undef WIDE
    vqlog_waitLogOutput();
    return 0;
}
