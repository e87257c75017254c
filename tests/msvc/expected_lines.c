/*
 * The lines the Microsoft-ABI host must leave in its log file, formatted on
 * the build machine by its C library from the same tables (conversions.h).
 * Each line's time and thread stamp reads "STAMP", as run_case.sh masks it
 * in the log file:
 *   expected_lines conversions|long_double   the four threads' table, the
 *                                            error record, the last record
 *   expected_lines burst N                   the bursts of threads 0 to N-1
 *   expected_lines utf8_name                 the name of the UTF-8 case's log file
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "conversions.h"

static void table(int long_double) {
    int t, row;
    for (t = 0; t < 4; t++) {
        row = 0;
#define ROW(format, ...) printf("I[STAMP] msvc  t%d r%02d " format "\n", t, row++, __VA_ARGS__);
#define PTR(format, reference, value) ROW(reference, (uintmax_t)(value))
        if (long_double) {
            VQLOG_LONG_DOUBLE_CONVERSIONS(ROW, PTR)
        } else {
            VQLOG_CONVERSIONS(ROW, PTR)
        }
#undef ROW
#undef PTR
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
        table(0);
    } else if (argc == 2 && strcmp(argv[1], "long_double") == 0) {
        table(1);
    } else if (argc == 2 && strcmp(argv[1], "utf8_name") == 0) {
        printf("%s\n", HOST_UTF8_LOG_NAME);
    } else if (argc == 3 && strcmp(argv[1], "burst") == 0) {
        bursts(atoi(argv[2]));
    } else {
        fprintf(stderr, "usage: expected_lines conversions|long_double|utf8_name|burst N\n");
        return 2;
    }
    return 0;
}
