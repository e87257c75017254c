// The library's threads as the system sees them: the writer runs with the
// scheduling its creator would give any thread (the default policy and the
// host's own nice value, never a real-time policy that could starve the
// host's own real-time threads), and an idle library seldom wakes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "temp_dir.h"

namespace {

std::vector<long> thread_ids() {
    std::vector<long> ids;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return ids;
    for (dirent *entry; (entry = readdir(tasks)) != nullptr;) {
        if (entry->d_name[0] != '.') ids.push_back(atol(entry->d_name));
    }
    closedir(tasks);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The threads vqlog_init starts. A sanitizer may start a helper thread of
// its own with the process's first new thread: that one is started and
// joined before counting.
std::vector<long> started_by_init(const char *name) {
    std::thread([] {}).join();
    std::vector<long> before = thread_ids();
    vqlog_init(name);
    std::vector<long> after = thread_ids();
    std::vector<long> started;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(started));
    return started;
}

// How many times the threads have gone to sleep of their own accord (a
// preemption on a busy machine is not a wake-up of theirs).
long switches_of(const std::vector<long> &threads) {
    long total = 0;
    for (long id : threads) {
        std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += atol(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    return total;
}

}  // namespace

TEST(WriterThread, RunsAtTheDefaultPolicyAndTheHostsPriority) {
    TempDir dir;
    std::vector<long> started = started_by_init("priority.log");
    ASSERT_EQ(started.size(), 2u) << "vqlog_init should start the writer and the console stage";

    int host_nice = getpriority(PRIO_PROCESS, 0);
    for (long id : started) {
        pid_t thread = static_cast<pid_t>(id);
        EXPECT_EQ(sched_getscheduler(thread), sched_getscheduler(0));
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), host_nice);
    }
    vqlog_waitLogOutput();
}

// Ten seconds after the last record the library's two threads wake at most
// 20 times a second together: the writer looks every 50 ms, the console
// thread sleeps until the writer has lines for it. A busy machine can only
// delay the writer's looks, never add to them.
TEST(WriterThread, IdleLibraryWakesAtMostTwentyTimesASecond) {
    TempDir dir;
    std::vector<long> started = started_by_init("idle.log");
    ASSERT_EQ(started.size(), 2u);
    vqlog_output(3, "idle", nullptr, nullptr, -1, "the last record");
    vqlog_waitLogOutput();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const int kSeconds = 3;
    long before = switches_of(started);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    long woken = switches_of(started) - before;
    EXPECT_LE(woken, 20 * kSeconds + 3) << woken << " wake-ups in " << kSeconds << " s";
}
