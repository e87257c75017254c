/*
 * The records of the Microsoft-ABI host, shared by the host (which passes
 * them to vqlog_output under Wine) and by expected_lines.c (which formats
 * them with the Linux C library to give the lines the log file must hold).
 *
 * ROW(format, arguments...) is one record. Values are chosen so that both
 * data models print the same text: `long` is 32 bits on Windows and 64 on
 * Linux, so the `l` rows stay within 32 bits, where a DLL that read 64 bits
 * would print the garbage of the slot's upper half.
 *
 * PTR(format, reference_format, value) is a record with one pointer: %p is
 * written by the platform's rule, 16 lower-case hexadecimal digits without
 * "0x", which the reference gets from the pointer's value as an integer.
 */
#ifndef VQLOG_MSVC_CONVERSIONS_H
#define VQLOG_MSVC_CONVERSIONS_H

#include <stddef.h>
#include <stdint.h>

#define VQLOG_CONVERSIONS(ROW, PTR)                                                            \
    /* every integer length, the signed extremes included */                                   \
    ROW("%d %i %d", 0, -2147483647 - 1, 2147483647)                                           \
    ROW("%u %o %x %X %#o %#x", 4294967295u, 8u, 255u, 255u, 8u, 255u)                          \
    ROW("%hhd %hhu %hhx %hhd", (signed char)-128, (unsigned char)255, (unsigned char)0xab, 300) \
    ROW("%hd %hu %hx %hd", (short)-32768, (unsigned short)65535, (unsigned short)0xbeef, 70000) \
    ROW("%ld %lu %lx %li", (long)(-2147483647 - 1), (unsigned long)4294967295u,               \
        (unsigned long)0xdeadbeefu, (long)2147483647)                                          \
    ROW("%lld %llu %llx %lli", (long long)(-9223372036854775807LL - 1),                        \
        (unsigned long long)18446744073709551615ULL, 0x0123456789abcdefULL,                    \
        (long long)9223372036854775807LL)                                                      \
    ROW("%zu %zx %zd", (size_t)18446744073709551615ULL, (size_t)0x1000, (ptrdiff_t)-5)         \
    ROW("%jd %ju %jx", (intmax_t)(-9223372036854775807LL - 1), (uintmax_t)18446744073709551615ULL, \
        (uintmax_t)0xfedcba9876543210ULL)                                                      \
    ROW("%td %tx %ti", (ptrdiff_t)-9223372036854775807LL, (ptrdiff_t)0x7fff, (ptrdiff_t)0)     \
    /* lengths mixed, so that each argument must be read from its own slot */                  \
    ROW("%hhd %lld %d %zu %hd %ld %jd", (signed char)-1, 1099511627776LL, 7, (size_t)3,        \
        (short)-2, (long)-3, (intmax_t)-4)                                                     \
    /* flags, width and precision, fixed and from the arguments */                            \
    ROW("%d|%5d|%-5d|%05d|%+d|% d|%.3d|%5.3d", 42, 42, 42, 42, 42, 42, 7, -7)                  \
    ROW("%*d|%-*d|%.*d|%*.*x", 6, 42, 6, 42, 4, 42, 8, 6, 0xabcu)                              \
    ROW("%#X %#llo %+lld % ld", 0xbeefu, 511ULL, 5LL, (long)-5)                                \
    /* characters and strings */                                                               \
    ROW("%c%c%c|%3c|%-3c|", 'a', 'Z', '0', 'r', 'l')                                          \
    ROW("%s|%.3s|%8s|%-8s|%s|", "text", "truncated", "right", "left", "")                     \
    ROW("%.*s|%*s|%-*.*s|", 2, "abcdef", -6, "neg", 5, 3, "precision")                         \
    ROW("100%% %s, %s", "done", "tab\tand \"quotes\"")                                        \
    /* pointers */                                                                             \
    PTR("%p", "%016jx", 0x12345678abcdULL)                                                     \
    PTR("%p", "%016jx", 0x0ULL)                                                                \
    PTR("[%20p]", "[%20.16jx]", 0xffffffffffffffffULL)                                         \
    /* floating point with precisions */                                                       \
    ROW("%f %.0f %.1f %.10f", 3.14159265358979, 2.5, 0.05, 1.0 / 3)                            \
    ROW("%.0f %.0f %.2f %.3f", 0.5, 1.5, 2.675, 1e22)                                          \
    ROW("%e %.2e %.0e %E", 12345.6789, 0.000123456, 5e10, 1e-300)                              \
    ROW("%g %.3g %.12g %G %g %g", 100000.0, 0.0001234567, 1.0 / 3, 1e-10, 1e20, 0.0001)       \
    ROW("%10.3f|%-10.2e|%+f|% .2f|%010.4f|", 3.14159, 2.5e-3, 1.0, -0.125, -3.5)              \
    ROW("%#.0f %#g %#.3e %-+8.1f|", 3.0, 1.5, 2.0, 9.25)                                       \
    ROW("%.17g %.17g %g", 0.1, 123456789.123456789, 1.7976931348623157e308)                    \
    ROW("%.*f|%*.*e|", 3, 2.0 / 3, 12, 2, 31415.9)                                             \
    ROW("%f %e %g", -0.0, -0.0, -0.0)                                                          \
    /* doubles between integers and strings, each read from its own slot */                   \
    ROW("%d %f %lld %e %s %g %c", 1, 2.5, 3LL, 4.5, "x", 6.25, 'y')

/* %Le, %Lf and %Lg: `long double` is a `double` in the Microsoft ABI, and
 * the DLL reads a double for them. The reference passes each value as a
 * double widened to long double, which prints the same digits. */
#define VQLOG_LONG_DOUBLE_CONVERSIONS(ROW, PTR)                                               \
    ROW("%Lf %.2Lf %.0Lf", (long double)1234.5678, (long double)-0.125, (long double)2.5)      \
    ROW("%Le %.3Le %LE", (long double)6.02214076e23, (long double)(2.0 / 3), (long double)1e-300) \
    ROW("%Lg %.10Lg %LG", (long double)100000.0, (long double)(1.0 / 3), (long double)1e-10)   \
    ROW("%d %Lf %s %.1Lf %c", 7, (long double)2.5, "after", (long double)-1e6, 'z')            \
    ROW("%10.3Lf|%-12.4Le|%+Lg", (long double)3.14159, (long double)2.5e-3, (long double)42.0)

/* The Microsoft letters: w and l make %s and %c wide, h narrow, %S and %C
 * are wide; wide text (UTF-16 in this data model) is written as UTF-8, the
 * precision counting the units taken and the width the characters written;
 * a lone surrogate is U+FFFD. I64, I32 and I are integer lengths.
 * WIDE(expected, format, arguments...): the host passes the format and its
 * arguments, and the line's message must be `expected`. */
#define UTF8_REPLACEMENT "\xef\xbf\xbd"
#define VQLOG_WIDE_CONVERSIONS(WIDE)                                                         \
    /* wide text followed by more conversions, Cyrillic and CJK */                          \
    WIDE("Жук|5", "%ls|%d", L"Жук", 5)                                                       \
    WIDE("日本語 next|7|Жук", "%ws %s|%d|%S", L"日本語", "next", 7, L"Жук")                  \
    WIDE("narrow|n2|日本語|Жук", "%hS|%hs|%lS|%wS", "narrow", "n2", L"日本語", L"Жук")       \
    WIDE("Ж日x|abc|9", "%wc%C%lc|%hc%hC%c|%d", L'Ж', L'日', L'x', 'a', 'b', 'c', 9)          \
    /* width in characters, precision in units taken */                                     \
    WIDE("[  Жук][日本語  ][Жу][     日][日本  ][ Ж|日 ]",                                    \
         "[%5ls][%-5ws][%.2S][%6.1ls][%*.*ws][%2C|%-2wc]", L"Жук", L"日本語", L"Жук",            \
         L"日本語", -4, 2, L"日本語", L'Ж', L'日')                                              \
    /* a surrogate pair is one character; a lone surrogate is U+FFFD */                     \
    WIDE("[😀][  😀][" UTF8_REPLACEMENT "][😀]", "[%ls][%3ls][%.1ls][%.2ls]", L"😀", L"😀",    \
         L"😀", L"😀")                                                                       \
    WIDE("a" UTF8_REPLACEMENT "b|" UTF8_REPLACEMENT "|" UTF8_REPLACEMENT " |",              \
         "%ls|%C|%-2wc|", L"a\xD800" L"b", 0xDC00, 0xD800)                                  \
    /* a null text, and the Microsoft integer lengths */                                    \
    WIDE("(null)|(null)|-9223372036854775808|18446744073709551615|-5|ff", "%ws|%hS|%I64d|%Iu|%I32d|%I64x", \
         (const wchar_t *)0, (const char *)0, (long long)(-9223372036854775807LL - 1),       \
         (size_t)18446744073709551615ULL, -5, 255ULL)

/* The bursts of the exit and unloading cases: `BURST_THREADS` threads,
 * each of `BURST_LINES` records "t<thread> n<number> ...". Together they fit
 * the queue of the asynchronous output. */
#define BURST_THREADS 4
#define BURST_LINES 25
#define BURST_FORMAT "t%d n%03d burst record of a Microsoft-ABI host"

/* The host's log file, and the error text it gives the platform library
 * for vqlog_ErrLog (its "%" must reach the line unchanged). */
#define HOST_LOG_NAME "msvc.log"
#define HOST_ERROR_TEXT "device 3: 100% busy (%s %d)"

/* A log file name in UTF-8, "журнал.log": 16 bytes, within the 19 of the
 * length rule, and the file must be created under that name. */
#define HOST_UTF8_LOG_NAME "\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log"

#endif
