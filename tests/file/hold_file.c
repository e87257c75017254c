/* Holds a file open without delete sharing, as a log viewer may, until it
 * is ended: hold_file <path> <name of the event it sets once the file is
 * open>. */
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready == NULL) return 1;
    SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}
