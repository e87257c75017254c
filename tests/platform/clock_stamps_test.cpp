// The time stamps in the log file under eight threads: each record's stamp
// names a millisecond that the real-time clock showed between the call's
// entry and its return, and the file's stamps never go backwards.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "platform/clock_source.h"
#include "platform/platform.h"
#include "stdout_capture.h"
#include "temp_dir.h"

namespace {

const int THREADS = 8;
const int RECORDS = 3000;

struct Call {
    int64_t entry_ns;
    int64_t return_ns;
};

// The local time text of a real-clock reading, as a record's stamp shows it.
std::string time_text(int64_t ns) {
    int64_t ms = ns / 1000000;
    plat_local_time local;
    plat_local_time_of(ms / 1000, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d.%03d", local.month, local.day, local.hour,
             local.minute, local.second, static_cast<int>(ms % 1000));
    return text;
}

// Records with pauses of 1 to 3 ms now and then, so that the clock is read
// both in bursts and after the writer and the clock have been left alone.
void log_records(int thread, std::vector<Call> &calls) {
    std::mt19937 random(static_cast<unsigned>(thread));
    for (int i = 0; i < RECORDS; i++) {
        if (random() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 2000));
        calls[static_cast<size_t>(i)].entry_ns = plat_real_clock_ns();
        vqlog_output(ELOG_LVL_INFO, "clock", nullptr, nullptr, -1, "record %d %d", thread, i);
        calls[static_cast<size_t>(i)].return_ns = plat_real_clock_ns();
    }
}

// The stamp of a line "I[MM-DD HH:MM:SS.mmm tid:...", or "" for none.
std::string stamp_of(const std::string &line) {
    if (line.size() < 20 || line[1] != '[') return "";
    return line.substr(2, 18);
}

// A year's end between two texts makes the later one sort first: such
// pairs are not compared.
bool same_year(const std::string &earlier, const std::string &later) {
    return !(earlier.compare(0, 2, "12") == 0 && later.compare(0, 2, "01") == 0);
}

TEST(ClockStamps, EachStampLiesWithinItsCallAndTheFileNeverGoesBackUnderEightThreads) {
    TempDir dir;
    ASSERT_NE(freopen("console.txt", "w", stdout), nullptr);
    vqlog_init("stamps.log");
    std::vector<std::vector<Call>> calls(THREADS, std::vector<Call>(RECORDS));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back(log_records, t, std::ref(calls[static_cast<size_t>(t)]));
    }
    for (std::thread &thread : threads) thread.join();
    vqlog_waitLogOutput();

    std::istringstream file(read_file("stamps.log"));
    std::string line;
    std::string previous;
    int records = 0;
    int outside = 0;
    int backwards = 0;
    while (std::getline(file, line)) {
        std::string stamp = stamp_of(line);
        if (stamp.empty()) continue;
        if (!previous.empty() && same_year(previous, stamp) && stamp < previous) {
            if (backwards++ < 5) ADD_FAILURE() << previous << " then " << line;
        }
        previous = stamp;
        int thread = 0;
        int i = 0;
        size_t at = line.find("record ");
        if (at == std::string::npos || sscanf(line.c_str() + at, "record %d %d", &thread, &i) != 2) continue;
        ASSERT_TRUE(thread >= 0 && thread < THREADS && i >= 0 && i < RECORDS) << line;
        const Call &call = calls[static_cast<size_t>(thread)][static_cast<size_t>(i)];
        std::string entry = time_text(call.entry_ns);
        std::string ret = time_text(call.return_ns);
        records++;
        if (same_year(entry, ret) && (stamp < entry || stamp > ret)) {
            if (outside++ < 5) ADD_FAILURE() << entry << " <= " << stamp << " <= " << ret << " fails: " << line;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(backwards, 0);
    // Lines lost to a full queue are not checked; most arrive.
    EXPECT_GT(records, THREADS * RECORDS / 4);
}

}  // namespace
