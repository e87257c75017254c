/* A host that logs 100 info records and an error record, then crashes the
 * way its argument names: abort, a null-pointer write or a divide by zero.
 * With "none" it returns from main without waiting. */
#define LOG_TAG "crash"
#include <VQLOGAPI.h>
#include <stdlib.h>
#include <string.h>

static volatile int zero;

int main(int argc, char **argv) {
    const char *how = argc > 1 ? argv[1] : "none";
    vqlog_init("crash.log");
    for (int i = 0; i < 100; i++) ELOG_I("record %d", i);
    ELOG_E("last record before the %s", how);
    if (strcmp(how, "abort") == 0) abort();
    if (strcmp(how, "null") == 0) *(volatile int *)(void *)0 = 1;
    if (strcmp(how, "divide") == 0) return 100 / zero;
    return 0;
}
