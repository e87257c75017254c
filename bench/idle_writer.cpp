// The library's threads (the writer and the console stage) while nothing is
// logged: one record, then their on-CPU time and the times they were run
// (from /proc/self/task/<tid>/schedstat) over the first second, while the
// writer still looks often, and over two seconds after ten seconds idle.
// Linux only.
//
//   idle_writer [log file]
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "VQLOGAPI.h"

struct sched_use {
    long long cpu_ns = 0;
    long long runs = 0;
    bool known = true;
};

static void add_thread(long tid, sched_use *use) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    FILE *file = fopen(path, "r");
    long long ns = 0, waited = 0, runs = 0;
    if (file == nullptr || fscanf(file, "%lld %lld %lld", &ns, &waited, &runs) != 3) use->known = false;
    if (file != nullptr) fclose(file);
    use->cpu_ns += ns;
    use->runs += runs;
}

// Every thread of the process but the calling one: the library's.
static sched_use library_threads(void) {
    sched_use use;
    long self = syscall(SYS_gettid);
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return {0, 0, false};
    for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
        long tid = atol(entry->d_name);
        if (tid > 0 && tid != self) add_thread(tid, &use);
    }
    closedir(tasks);
    return use;
}

int main(int argc, char **argv) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    vqlog_init(argc > 1 ? argv[1] : "idle.log");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "one record");
    vqlog_waitLogOutput();
    sched_use start = library_threads();
    sleep(1);
    sched_use after_one = library_threads();
    sleep(9);
    sched_use after_ten = library_threads();
    sleep(2);
    sched_use after_twelve = library_threads();
    if (!start.known || !after_one.known || !after_ten.known || !after_twelve.known) {
        fprintf(stderr, "cannot read the library threads' schedstat\n");
        return 1;
    }
    fprintf(stderr,
            "library threads: first second %lld ns on-CPU, %lld runs; after 10 s idle, per second "
            "%lld ns on-CPU, %lld runs\n",
            after_one.cpu_ns - start.cpu_ns, after_one.runs - start.runs,
            (after_twelve.cpu_ns - after_ten.cpu_ns) / 2, (after_twelve.runs - after_ten.runs) / 2);
    return 0;
}
