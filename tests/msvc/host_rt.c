/* The freestanding programs' runtime; see host_rt.h. */
#include "host_rt.h"

/* The compiler references this symbol from every object that uses floating
 * point; the C runtime defines it. */
int _fltused = 0;

static int string_length(const char *text) {
    int n = 0;
    while (text[n] != '\0') n++;
    return n;
}

/* The command line without the program's name, which may be quoted. */
static const char *argument_of(const char *line) {
    if (*line == '"') {
        line++;
        while (*line != '\0' && *line != '"') line++;
        if (*line == '"') line++;
    } else {
        while (*line != '\0' && *line != ' ' && *line != '\t') line++;
    }
    while (*line == ' ' || *line == '\t') line++;
    return line;
}

/* The process's entry point (lld-link /entry). Returning from it would end
 * only this thread, and the process would live on with the library's
 * writer: like the C runtime after main, it ends the process instead. */
void host_start(void) {
    ExitProcess((UINT)host_main(argument_of(GetCommandLineA())));
}

void host_say(const char *text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    WriteFile(err, text, (DWORD)string_length(text), &written, NULL);
    WriteFile(err, "\n", 1, &written, NULL);
}

void host_fail(const char *text) {
    host_say(text);
    ExitProcess(1);
}

int host_streq(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

void host_run_threads(int count, LPTHREAD_START_ROUTINE start, void *const *arguments) {
    HANDLE threads[16];
    int i;
    if (count > 16) host_fail("too many threads");
    for (i = 0; i < count; i++) {
        threads[i] = CreateThread(NULL, 0, start, arguments[i], 0, NULL);
        if (threads[i] == NULL) host_fail("CreateThread failed");
    }
    for (i = 0; i < count; i++) {
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
}
