// Eight host threads call vqlog_init at the same moment, each with a name of
// its own, then log: one start-up runs, and every call returns only once it
// has finished, so no record emitted after a call is lost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "log_lines.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 300;

std::string name_of(int thread) { return "init" + std::to_string(thread) + ".log"; }

// The entries of a /proc directory of this process, "." and ".." aside.
std::vector<std::string> proc_entries(const char *dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir);
    if (d == nullptr) return names;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// How many descriptors of this process are open on one of the log names.
int open_log_descriptors() {
    int count = 0;
    for (const std::string &fd : proc_entries("/proc/self/fd")) {
        char target[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string path(target, static_cast<size_t>(n));
        for (int t = 0; t < kThreads; t++) {
            if (path.size() >= name_of(t).size() &&
                path.compare(path.size() - name_of(t).size(), std::string::npos, name_of(t)) == 0) {
                count++;
            }
        }
    }
    return count;
}

void start_and_log(int thread, const std::atomic<bool> &go) {
    while (!go.load()) {
    }
    vqlog_init(name_of(thread).c_str());
    for (int seq = 0; seq < kPerThread; seq++) {
        log_lines::emit(thread, seq, 24 + static_cast<size_t>(seq % 90));
        if (seq % 2 == 1) vqlog_waitLogOutput();
    }
}

}  // namespace

TEST(ConcurrentInit, OneStartUpAndEveryRecordOnce) {
    TempDir dir;
    // A thread started and joined first: a sanitizer's own helper thread,
    // started with the process's first thread, is then counted here.
    std::thread([] {}).join();
    size_t threads_before = proc_entries("/proc/self/task").size();
    {
        log_lines::stdout_capture capture("console.txt");
        std::atomic<bool> go{false};
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; t++) hosts.emplace_back(start_and_log, t, std::cref(go));
        go = true;
        for (std::thread &h : hosts) h.join();
        vqlog_waitLogOutput();
    }
    // One writer thread and one console stage, one open log file, under one
    // of the names.
    EXPECT_EQ(proc_entries("/proc/self/task").size(), threads_before + 2);
    EXPECT_EQ(open_log_descriptors(), 1);
    std::string log_name;
    int files = 0;
    for (int t = 0; t < kThreads; t++) {
        if (access(name_of(t).c_str(), F_OK) == 0) {
            files++;
            log_name = name_of(t);
        }
    }
    ASSERT_EQ(files, 1);

    std::string console = read_file("console.txt");
    EXPECT_TRUE(log_chain::same_text(log_chain::read_chain(log_name), console));
    log_lines::report r = log_lines::check(console, kThreads);
    EXPECT_EQ(r.bad, 0) << r.first_problem;
    EXPECT_EQ(r.duplicates + r.out_of_order, 0) << r.first_problem;
    EXPECT_EQ(log_lines::missing(r, kPerThread), 0);
}
