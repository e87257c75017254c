/* Compiled in the Microsoft ABI as C and as C++ with every warning an
 * error, then linked against liblog-1.lib: each declaration and level macro
 * must be accepted as it stands, and each export must resolve, unmangled,
 * through the import library. */
#define LOG_TAG "check"
#include <VQLOGAPI.h>

#ifdef __cplusplus
#define CHECK_NAME header_check_cpp
extern "C" void CHECK_NAME(void);
#else
#define CHECK_NAME header_check_c
/* Marks floating-point use; the C runtime would define it. */
int _fltused = 0;
void CHECK_NAME(void);
#endif

static void check_hook(void *ctx, int level, const char *tag, const char *line, size_t len) {
    (void)ctx;
    (void)level;
    (void)tag;
    (void)line;
    (void)len;
}

void CHECK_NAME(void) {
    long long big = 1;
    vqlog_init("check.log");
    ELOG_A("%d", 1);
    ELOG_E("%s", "error");
    ELOG_W("%u", 2u);
    ELOG_I("%lld", big);
    ELOG_D("%p", (void *)&big);
    ELOG_V("%.3f %Lf", 0.5, (long double)1.5);
    vqlog_output(ELOG_LVL_INFO, "tag", 0, 0, -1, "%c", 'c');
    vqlog_flush();
    vqlog_waitLogOutput();
    vqlog_ErrLog();
    vqlog_setLevel("I,net=D");
    vqlog_reopen();
    vqlog_setLineHook(check_hook, 0);
    vqlog_setLineHook(0, 0);
    if (vqlog_waitLogOutputFor(100u) != 0 || vqlog_version() != VQLOG_VERSION) vqlog_flush();
    vqlog_reset();
}
