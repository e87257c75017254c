/* The line hook: one host function, with its context, called for each
 * finished line once the line is in the file, on a tap of the writer's of
 * its own (writer/tap.h), started with the first hook: a slow hook holds up
 * only itself, and lines it falls too far behind on are skipped and told. */
#ifndef ELOG_HOOK_H
#define ELOG_HOOK_H

#include <stddef.h>

#include "VQLOGAPI.h"

/* Sets the hook and its context, or removes it (null). Once it returns, the
 * hook it replaced is not called again: it waits for a call of it under
 * way on the stage. Called from inside the hook, it takes effect from the
 * next line without waiting. */
void elog_hook_set(vqlog_line_hook hook, void *ctx);
/* Splits a run of finished lines at their line feeds (a last line without
 * one counts too) and calls the hook for each, in order, with the line's
 * level and tag (-1 and "" when the line shows none). Does nothing
 * without a hook. */
void elog_hook_lines(const char *text, size_t len);

#endif
