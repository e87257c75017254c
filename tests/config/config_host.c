/* A host for the configuration tests. It gives standard output a buffer of
 * its own, starts the library with the name in argv[1], then logs:
 *   levels: one record per level for each of the tags net, db and app;
 *   lines:  40 numbered lines of about 120 bytes, each written before the next.
 * Last it prints "host line" and writes to buffering.txt whether its own
 * buffer still holds that line ("buffered") or standard output was made
 * unbuffered ("unbuffered"). */
#include "VQLOGAPI.h"

#include <stdio.h>
#include <string.h>

static char host_buffer[4096];

static void levels(void) {
    static const char *const tags[] = {"net", "db", "app"};
    static const char letters[] = "AEWIDV";
    for (int t = 0; t < 3; t++) {
        for (int level = ELOG_LVL_ASSERT; level <= ELOG_LVL_VERBOSE; level++) {
            vqlog_output((uint8_t)level, tags[t], NULL, NULL, -1, "%s %c", tags[t], letters[level]);
        }
    }
    vqlog_waitLogOutput();
}

static void lines(void) {
    for (int i = 0; i < 40; i++) {
        vqlog_output(ELOG_LVL_INFO, "app", NULL, NULL, -1, "line %02d %080d", i, 0);
        vqlog_waitLogOutput();
    }
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    setvbuf(stdout, host_buffer, _IOFBF, sizeof host_buffer);
    vqlog_init(argv[1]);
    if (strcmp(argv[2], "lines") == 0) {
        lines();
    } else {
        levels();
    }
    printf("host line\n");
    FILE *report = fopen("buffering.txt", "w");
    if (report == NULL) return 3;
    fputs(strstr(host_buffer, "host line") != NULL ? "buffered\n" : "unbuffered\n", report);
    fclose(report);
    return 0;
}
