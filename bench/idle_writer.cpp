// The writer thread's processor time while nothing is logged: one record,
// then the writer's on-CPU time (from /proc/self/task/<tid>/schedstat, in
// ns) over the first second, while it still looks for more, and over the
// next two seconds, idle. Linux only.
//
//   idle_writer [log file]
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "VQLOGAPI.h"

// The one thread of the process besides the calling one: the writer.
static long writer_tid(void) {
    long self = syscall(SYS_gettid);
    long found = -1;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
        long tid = atol(entry->d_name);
        if (tid > 0 && tid != self) found = tid;
    }
    closedir(tasks);
    return found;
}

static long long cpu_ns(long tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    FILE *file = fopen(path, "r");
    if (file == nullptr) return -1;
    long long ns = -1;
    if (fscanf(file, "%lld", &ns) != 1) ns = -1;
    fclose(file);
    return ns;
}

int main(int argc, char **argv) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    vqlog_init(argc > 1 ? argv[1] : "idle.log");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "one record");
    vqlog_waitLogOutput();
    long tid = writer_tid();
    long long start = cpu_ns(tid);
    sleep(1);
    long long after_one = cpu_ns(tid);
    sleep(2);
    long long after_three = cpu_ns(tid);
    if (tid < 0 || start < 0 || after_one < 0 || after_three < 0) {
        fprintf(stderr, "cannot read the writer thread's schedstat\n");
        return 1;
    }
    fprintf(stderr, "writer thread %ld on-CPU time: first second %lld ns, next two seconds %lld ns\n",
            tid, after_one - start, after_three - after_one);
    return 0;
}
