/* Compiled on its own in each language mode that the header supports, with
 * every warning an error: the header must be accepted as it stands, and
 * the level macros must exist exactly where variadic macros do
 * (EXPECT_MACROS is 1 there, 0 elsewhere). */
#define LOG_TAG "modes"
#include <VQLOGAPI.h>

#if defined(ELOG_I) != EXPECT_MACROS
#error "the level macros' presence does not follow the language mode"
#endif

#if VQLOG_VERSION != VQLOG_VERSION_MAJOR * 10000 + VQLOG_VERSION_MINOR * 100 + VQLOG_VERSION_PATCH
#error "VQLOG_VERSION does not follow its parts"
#endif

void header_modes_check(void);

void header_modes_check(void) {
    vqlog_output(ELOG_LVL_INFO, LOG_TAG, 0, 0, -1, "%d", 1);
#if EXPECT_MACROS
    ELOG_W("%s", "through the macro");
#endif
}
