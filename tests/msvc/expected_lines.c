/*
 * The lines the Microsoft-ABI host must leave in its log file, formatted on
 * the build machine by its C library from the same tables (conversions.h).
 * Each line's time and thread stamp reads "STAMP", as run_case.sh masks it
 * in the log file:
 *   expected_lines conversions|long_double|wide
 *                                            the four threads' table, the
 *                                            error record, the last record
 *   expected_lines burst N                   the bursts of threads 0 to N-1
 *   expected_lines utf8_name                 the name of the UTF-8 case's log file
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "conversions.h"

enum table_kind { TABLE_CONVERSIONS, TABLE_LONG_DOUBLE, TABLE_WIDE };

static void table(enum table_kind kind) {
    int t, row;
    for (t = 0; t < 4; t++) {
        row = 0;
#define ROW(format, ...) printf("I[STAMP] msvc  t%d r%02d " format "\n", t, row++, __VA_ARGS__);
#define PTR(format, reference, value) ROW(reference, (uintmax_t)(value))
#define WIDE(expected, ...) printf("I[STAMP] msvc  t%d r%02d %s\n", t, row++, expected);
        if (kind == TABLE_LONG_DOUBLE) {
            VQLOG_LONG_DOUBLE_CONVERSIONS(ROW, PTR)
        } else if (kind == TABLE_WIDE) {
            VQLOG_WIDE_CONVERSIONS(WIDE)
        } else {
            VQLOG_CONVERSIONS(ROW, PTR)
        }
#undef ROW
#undef PTR
#undef WIDE
    }
    printf("E[STAMP] VQLOGAPI %s\n", HOST_ERROR_TEXT);
    printf("I[STAMP] msvc  after reset into the first file\n");
}

static void bursts(int threads) {
    int t, n;
    for (t = 0; t < threads; t++) {
        for (n = 0; n < BURST_LINES; n++) {
            printf("I[STAMP] msvc  " BURST_FORMAT "\n", t, n);
        }
    }
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "conversions") == 0) {
        table(TABLE_CONVERSIONS);
    } else if (argc == 2 && strcmp(argv[1], "long_double") == 0) {
        table(TABLE_LONG_DOUBLE);
    } else if (argc == 2 && strcmp(argv[1], "wide") == 0) {
        table(TABLE_WIDE);
    } else if (argc == 2 && strcmp(argv[1], "utf8_name") == 0) {
        printf("%s\n", HOST_UTF8_LOG_NAME);
    } else if (argc == 3 && strcmp(argv[1], "burst") == 0) {
        bursts(atoi(argv[2]));
    } else {
        fprintf(stderr, "usage: expected_lines conversions|long_double|wide|utf8_name|burst N\n");
        return 2;
    }
    return 0;
}
