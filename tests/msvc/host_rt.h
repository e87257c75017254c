/*
 * The little runtime of the freestanding Microsoft-ABI test programs, which
 * have no C runtime: an entry point that ends the process the way the C
 * runtime does after main returns, and threads, messages and text helpers
 * over kernel32.
 */
#ifndef VQLOG_HOST_RT_H
#define VQLOG_HOST_RT_H

#include "win32_min.h"

/* The program: called with the command line's text after the program's
 * name; its result becomes the process's exit code. */
int host_main(const char *argument);

/* Writes `text` and a line feed to standard error. */
void host_say(const char *text);

/* Says `text` and ends the process with exit code 1. */
__declspec(noreturn) void host_fail(const char *text);

int host_streq(const char *a, const char *b);

/* Starts `count` threads running `start` with arguments[i] and waits until
 * all of them have ended. */
void host_run_threads(int count, LPTHREAD_START_ROUTINE start, void *const *arguments);

#endif
