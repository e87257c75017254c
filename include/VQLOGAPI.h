/*
 * liblog-1: printf-style logging for host programs.
 *
 * Call vqlog_init once with the log file name, then emit records with
 * vqlog_output or the ELOG_A .. ELOG_V macros. Each record becomes one line
 * of at most 1024 bytes, written by a background thread to standard output
 * and to the end of the log file.
 *
 * The header compiles as C89 and later, and as C++98 and later. The ELOG_
 * macros are variadic: they exist from C99 and C++11 on (and with
 * Microsoft's compiler in every mode); older code calls vqlog_output.
 *
 * What a host can rely on (the details are in docs/host-contract.md):
 * - Threads: every function may be called from any thread, vqlog_init
 *   from several at once: one start-up runs, each call returns once it has
 *   finished, and later calls do nothing until vqlog_reset.
 * - Settings: the first vqlog_init reads VQLOG_LEVEL, VQLOG_CONSOLE,
 *   VQLOG_FILE, VQLOG_ROTATE_SIZE and VQLOG_ROTATE_FILES from the
 *   environment (see the README); a value it ignores is told in a warning
 *   record of tag "elog".
 * - Log file: VQLOG_FILE, else the name given to vqlog_init, of at most 19
 *   characters, otherwise "App.log" (with a warning record first), a
 *   relative name being taken in the working directory of the start-up.
 *   Past 5 MiB it is renamed to NAME.0 (NAME.0 to NAME.8 move up one,
 *   NAME.9 goes) and a new NAME is started; VQLOG_ROTATE_SIZE and
 *   VQLOG_ROTATE_FILES change the limit and the count. A file that cannot
 *   be opened is told at start-up on standard error (its path and the
 *   system's reason) and by a warning record; the lines that reach no file
 *   are counted, and the count told by the first line of a file that opens
 *   later, or on standard error at the process's end.
 * - Lines: at most 1024 bytes with the line feed; a longer record is cut.
 * - Queue: up to 64 MiB of lines waits for the writer thread, memory taken
 *   as a burst needs it and given back once it has drained. A line that
 *   finds it full is dropped, and a warning record (tag "elog") "N lines
 *   dropped (output queue full)" stands where lines are missing.
 * - Standard output: vqlog_init makes it unbuffered; every line goes to it,
 *   whether or not the log file could be opened, unless the console falls
 *   so far behind that the queue is full: it then skips lines the file
 *   keeps and says how many. A console that blocks holds up nothing else.
 *   With VQLOG_CONSOLE=stderr the lines go to standard error instead, with
 *   off nowhere; standard output is then left as the host set it.
 * - Its own threads: a writer and a console thread, started by vqlog_init
 *   at normal priority with every asynchronous signal blocked, running
 *   until the process ends.
 * - Process end: exit, a return from main (Linux, after the host's atexit
 *   handlers and destructors) and the process detach (Windows) write every
 *   queued line; _exit, a crash or a kill lose what is queued: call
 *   vqlog_waitLogOutput before _exit.
 */
#ifndef VQLOGAPI_H
#define VQLOGAPI_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; VQLOG_VERSION is MAJOR * 10000 + MINOR * 100 +
 * PATCH (1.2.3 is 10203), for comparisons in #if. The build reads these
 * three lines for its own version. */
#define VQLOG_VERSION_MAJOR 1
#define VQLOG_VERSION_MINOR 1
#define VQLOG_VERSION_PATCH 0
#define VQLOG_VERSION (VQLOG_VERSION_MAJOR * 10000 + VQLOG_VERSION_MINOR * 100 + VQLOG_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(VQLOG_BUILDING)
#    define VQLOG_API __declspec(dllexport)
#  else
#    define VQLOG_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VQLOG_API __attribute__((visibility("default")))
#else
#  define VQLOG_API
#endif

#if defined(__GNUC__)
#  define VQLOG_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define VQLOG_PRINTF_FORMAT(fmt, args)
#endif

/* Levels: a lower number is more severe. */
#define ELOG_LVL_ASSERT  0
#define ELOG_LVL_ERROR   1
#define ELOG_LVL_WARN    2
#define ELOG_LVL_INFO    3
#define ELOG_LVL_DEBUG   4
#define ELOG_LVL_VERBOSE 5

#ifdef __cplusplus
extern "C" {
#endif

/* Starts logging once: opens the log file `name` (at most 19 characters,
 * else "App.log") and starts the writer thread. Later calls do nothing
 * until vqlog_reset. */
VQLOG_API void vqlog_init(const char *name);

/* Re-arms vqlog_init; the open log file and the writer thread stay. */
VQLOG_API void vqlog_reset(void);

/* Wakes the writer thread for one more pass over the queued lines. */
VQLOG_API void vqlog_flush(void);

/* Waits, polling every 10 ms, until every line queued before the call has
 * been written and forced to storage, then briefly for the console; other
 * threads may go on logging. Gives up on a writer that makes no progress for
 * 10 s (hung storage). */
VQLOG_API void vqlog_waitLogOutput(void);

/* Logs the platform library's collected error text, each of its lines as
 * an error record of its own (line ends and trailing blanks cut, empty
 * lines left out), then waits as vqlog_waitLogOutput does. */
VQLOG_API void vqlog_ErrLog(void);

/* Formats one record and queues its line. `file` may be null (no source
 * position); `line` -1 shows no line number. The message is formatted as the
 * C runtime's vsnprintf formats it, with these exceptions:
 * - %n writes nothing through its pointer; the rest is formatted.
 * - On Windows the text conversions take the Microsoft runtime's letters:
 *   l and w make %s and %c wide, h narrow; %S and %C are wide (%hS and %hC
 *   narrow); I64, I32 and I are integer lengths. Wide text is written as
 *   UTF-8 (a lone surrogate as U+FFFD), the precision counting the wide
 *   characters taken and the width the characters written.
 * - %Lf, %Le, %Lg (and the other floating conversions with L) take a long
 *   double as the platform's calling convention has it. On 64-bit Windows
 *   that is an 8-byte double, as hosts built with Microsoft's compiler pass
 *   it: the argument is read as a double. A MinGW host passes a real 80-bit
 *   long double there, which prints a wrong number (but never crashes):
 *   such a host should pass (double)value with %f. */
VQLOG_API void vqlog_output(uint8_t level, const char *tag, const char *file,
                            const char *func, int32_t line, const char *format, ...)
    VQLOG_PRINTF_FORMAT(6, 7);

/* From 1.1.0 on. Each may be called from any thread at any time. */

/* Replaces the levels as a whole, at once for every thread: `levels` is what
 * VQLOG_LEVEL takes ("I,net=D,db=E": the least severe level written, then
 * at most 5 tag=level items, each tag known by its first 10 characters;
 * items past the fifth tag are ignored). A record made after the return
 * obeys the new levels. Returns 0, or -1 (nothing changes) for a null or
 * unparsable `levels` and before vqlog_init. */
VQLOG_API int vqlog_setLevel(const char *levels);

/* Asks the writer to close the log file and open it again by its name
 * before it writes its next lines (after a rename by logrotate, say); the
 * writer also follows a renamed or removed file by itself within a second.
 * Async-signal-safe: a SIGHUP handler may call it. Returns 0, or -1 before
 * vqlog_init. */
VQLOG_API int vqlog_reopen(void);

/* Called for each finished line: `level` is ELOG_LVL_ASSERT ..
 * ELOG_LVL_VERBOSE (-1 when the line shows none), `tag` the record's tag
 * ("" when the line shows none), `line` the line as written to the file,
 * without its line feed and not NUL-terminated, `len` its length. */
typedef void (*vqlog_line_hook)(void *ctx, int level, const char *tag, const char *line,
                                size_t len);

/* Sets the line hook, replacing any earlier one; NULL removes it. The hook
 * is called on a thread of the library's, never the caller's, for each
 * line in file order once the line is in the file, one line at a time. A
 * slow hook holds up only itself, as a slow console does: when it falls so
 * far behind that the queue fills, it misses lines the file keeps. Once
 * this call returns, the hook it replaced is not called any more (a call
 * from inside the hook returns at once and takes effect from the next
 * line). vqlog_waitLogOutput also gives the hook, as the console, a short
 * time to see the lines it waited for. A record the hook makes comes to
 * it later as a line of its own. Returns 0. */
VQLOG_API int vqlog_setLineHook(vqlog_line_hook hook, void *ctx);

/* As vqlog_waitLogOutput, for at most about `ms` milliseconds, without the
 * wait for the console: returns 0 once every line queued before the call is
 * in the file, 1 when the time passed first (or the writer gave up). Before
 * the writer thread has ever run, the call writes the lines itself, as
 * vqlog_waitLogOutput does, however long that takes. */
VQLOG_API int vqlog_waitLogOutputFor(unsigned ms);

/* VQLOG_VERSION of the library loaded, for a host to compare with the
 * VQLOG_VERSION it was built with. */
VQLOG_API int vqlog_version(void);

#ifdef __cplusplus
}
#endif

/* Define LOG_TAG before including this header to give the records of a
 * source file their tag. */
#ifndef LOG_TAG
#  define LOG_TAG "NO_TAG"
#endif

/* One macro per level. Variadic macros (and __func__) are C99 and C++11;
 * Microsoft's compiler has both in every mode. */
#if (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || \
    (defined(__cplusplus) && __cplusplus >= 201103L) || defined(_MSC_VER)

#define ELOG_A(...) vqlog_output(ELOG_LVL_ASSERT, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define ELOG_E(...) vqlog_output(ELOG_LVL_ERROR, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define ELOG_W(...) vqlog_output(ELOG_LVL_WARN, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define ELOG_I(...) vqlog_output(ELOG_LVL_INFO, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define ELOG_D(...) vqlog_output(ELOG_LVL_DEBUG, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define ELOG_V(...) vqlog_output(ELOG_LVL_VERBOSE, LOG_TAG, __FILE__, __func__, __LINE__, __VA_ARGS__)

#endif /* variadic macros */

#endif /* VQLOGAPI_H */
