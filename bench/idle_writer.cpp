// The writer thread while nothing is logged: one record, then the writer's
// on-CPU time (from /proc/self/task/<tid>/schedstat, in ns) and its
// wake-ups (its context switches, from /proc/self/task/<tid>/status) over
// the first second, while it may still look for more, and over two seconds
// after ten seconds without records. Linux only.
//
//   idle_writer [log file]
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

struct thread_use {
    long long cpu_ns;
    long long switches;
};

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

// Voluntary and involuntary switches: each time the thread left the
// processor, which a sleeping thread does once per wake-up.
static long long switches(long tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    FILE *file = fopen(path, "r");
    if (file == nullptr) return -1;
    long long total = 0;
    int found = 0;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr) {
        long long count = 0;
        if (sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1 ||
            sscanf(line, "nonvoluntary_ctxt_switches: %lld", &count) == 1) {
            total += count;
            found++;
        }
    }
    fclose(file);
    return found == 2 ? total : -1;
}

static bool use_of(long tid, thread_use *use) {
    use->cpu_ns = cpu_ns(tid);
    use->switches = switches(tid);
    return use->cpu_ns >= 0 && use->switches >= 0;
}

static void report(const char *what, const thread_use &from, const thread_use &to, double seconds) {
    fprintf(stderr, "%-34s on-CPU %9lld ns/s   wake-ups %6.1f /s\n", what,
            static_cast<long long>((to.cpu_ns - from.cpu_ns) / seconds),
            static_cast<double>(to.switches - from.switches) / seconds);
}

int main(int argc, char **argv) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    vqlog_init(argc > 1 ? argv[1] : "idle.log");
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "one record");
    vqlog_waitLogOutput();
    long tid = writer_tid();
    thread_use start, after_one, after_ten, after_twelve;
    bool read = tid >= 0 && use_of(tid, &start);
    sleep(1);
    read = read && use_of(tid, &after_one);
    sleep(9);
    read = read && use_of(tid, &after_ten);
    sleep(2);
    read = read && use_of(tid, &after_twelve);
    if (!read) {
        fprintf(stderr, "cannot read the writer thread's schedstat or status\n");
        return 1;
    }
    fprintf(stderr, "writer thread %ld after one record:\n", tid);
    report("first second", start, after_one, 1);
    report("seconds 10 to 12 (goal <= 20/s)", after_ten, after_twelve, 2);
    return 0;
}
