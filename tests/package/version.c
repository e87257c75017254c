/* Prints the version that the installed header declares, for comparison
 * with the versions of the CMake package and the pkg-config file. */
#include <stdio.h>
#include <VQLOGAPI.h>

int main(void) {
    printf("%d.%d.%d\n", VQLOG_VERSION_MAJOR, VQLOG_VERSION_MINOR, VQLOG_VERSION_PATCH);
    return 0;
}
