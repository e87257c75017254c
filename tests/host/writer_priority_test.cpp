// The writer thread runs with the scheduling its creator would give any
// thread: the default policy and the host's own nice value, never a
// real-time policy that could starve the host's own real-time threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

TEST(WriterThread, RunsAtTheDefaultPolicyAndTheHostsPriority) {
    TempDir dir;
    // A sanitizer may start a helper thread of its own with the process's
    // first new thread: that one is started and joined before counting.
    std::thread([] {}).join();
    std::vector<long> before = thread_ids();
    vqlog_init("priority.log");
    std::vector<long> after = thread_ids();
    std::vector<long> started;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(started));
    ASSERT_EQ(started.size(), 2u) << "vqlog_init should start the writer and the console stage";

    int host_nice = getpriority(PRIO_PROCESS, 0);
    for (long id : started) {
        pid_t thread = static_cast<pid_t>(id);
        EXPECT_EQ(sched_getscheduler(thread), sched_getscheduler(0));
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), host_nice);
    }
    vqlog_waitLogOutput();
}
