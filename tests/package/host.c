/* A host built outside the tree against the installed package: one record,
 * the error log, and the wait that leaves everything written. */
#define LOG_TAG "pkg"
#include <VQLOGAPI.h>

int main(void) {
    vqlog_init("package.log");
    ELOG_W("installed package works: %d", 42);
    vqlog_ErrLog();
    vqlog_waitLogOutput();
    return 0;
}
