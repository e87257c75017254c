/*
 * A Microsoft-ABI host that loads liblog-1.dll at run time: it logs a burst,
 * frees the library at once, while the writer is still writing the burst,
 * carries on, then loads it again, logs a second burst and waits.
 */
#include <VQLOGAPI.h>

#include "conversions.h"
#include "host_rt.h"

struct api {
    __typeof__(vqlog_init) *init;
    __typeof__(vqlog_reset) *reset;
    __typeof__(vqlog_flush) *flush;
    __typeof__(vqlog_waitLogOutput) *waitLogOutput;
    __typeof__(vqlog_ErrLog) *ErrLog;
    __typeof__(vqlog_output) *output;
};

static FARPROC entry(HMODULE module, const char *name) {
    FARPROC function = GetProcAddress(module, name);
    if (function == NULL) host_fail(name);
    return function;
}

/* Loads the library and looks up all six exports by name. */
static HMODULE load(struct api *api) {
    HMODULE module = LoadLibraryA("liblog-1.dll");
    if (module == NULL) host_fail("cannot load liblog-1.dll");
    api->init = (__typeof__(api->init))entry(module, "vqlog_init");
    api->reset = (__typeof__(api->reset))entry(module, "vqlog_reset");
    api->flush = (__typeof__(api->flush))entry(module, "vqlog_flush");
    api->waitLogOutput = (__typeof__(api->waitLogOutput))entry(module, "vqlog_waitLogOutput");
    api->ErrLog = (__typeof__(api->ErrLog))entry(module, "vqlog_ErrLog");
    api->output = (__typeof__(api->output))entry(module, "vqlog_output");
    return module;
}

/* Loads the library, starts logging and logs thread t's burst. */
static HMODULE load_and_log(struct api *api, int t) {
    HMODULE module = load(api);
    int n;
    api->init(HOST_LOG_NAME);
    for (n = 0; n < BURST_LINES; n++)
        api->output(ELOG_LVL_INFO, "msvc", NULL, NULL, -1, BURST_FORMAT, t, n);
    return module;
}

int host_main(const char *argument) {
    struct api api;
    HMODULE module;
    (void)argument;
    module = load_and_log(&api, 0);
    api.flush();
    FreeLibrary(module);
    /* Carrying on: the writer had lines left when the library was freed. */
    Sleep(300);
    module = load_and_log(&api, 1);
    api.waitLogOutput();
    FreeLibrary(module);
    Sleep(100);
    return 0;
}
