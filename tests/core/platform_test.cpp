// The port over the real platform layer: local time, identities and the
// console.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "elog/elog.h"
#include "elog/elog_port.h"
#include "temp_dir.h"

namespace {

// "MM-DD HH:MM:SS" of `t` shifted by `offset` seconds, taken as UTC.
std::string shifted_utc_text(time_t t, long offset) {
    time_t shifted = t + offset;
    tm parts;
    gmtime_r(&shifted, &parts);
    char text[32];
    strftime(text, sizeof text, "%m-%d %H:%M:%S", &parts);
    return text;
}

struct ZoneCase {
    const char *tz;
    long offset;  // seconds east of UTC
};

// Zones half an hour off a whole hour, so that hour and minute both differ
// from UTC and from each other.
TEST(RealPlatform, TimeStampIsLocalTime) {
    const ZoneCase zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 5 * 3600 + 1800}, {"<-0930>9:30", -(9 * 3600 + 1800)}};
    for (const ZoneCase &zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        tzset();
        time_t before = time(nullptr);
        std::string stamp = elog_port_get_time();
        time_t after = time(nullptr);
        ASSERT_EQ(stamp.size(), 18u);
        std::string shown = stamp.substr(0, 14);
        EXPECT_TRUE(shown == shifted_utc_text(before, zone.offset) || shown == shifted_utc_text(after, zone.offset))
            << stamp;
        EXPECT_EQ(stamp[14], '.');
    }
}

std::string id_text(const char *prefix, long id) {
    char text[16];
    snprintf(text, sizeof text, "%s%04ld", prefix, id);
    return std::string(text).substr(0, 9);
}

TEST(RealPlatform, ProcessAndThreadTextsShowTheCallersNumbers) {
    EXPECT_EQ(std::string(elog_port_get_pid_info()), id_text("pid:", static_cast<long>(getpid())));
    EXPECT_EQ(std::string(elog_port_get_tid_info()), id_text("tid:", syscall(SYS_gettid)));
}

TEST(RealPlatform, ThreadTextDiffersBetweenThreads) {
    std::string here = elog_port_get_tid_info();
    std::string there;
    std::thread other([&there] { there = elog_port_get_tid_info(); });
    other.join();
    EXPECT_NE(here, there);
    EXPECT_EQ(there.compare(0, 4, "tid:"), 0);
}

// Sends standard output into a file for the life of the object.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string &path) : path_(path) {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        FILE *target = fopen(path.c_str(), "w");
        dup2(fileno(target), STDOUT_FILENO);
        fclose(target);
    }
    std::string finish() {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int saved_;
};

// A console line ends at its zero byte, and the lines after it in the same
// piece are printed; the log file takes every byte.
TEST(RealPlatform, ConsoleCutsEachLineAtItsZeroByteAndTheFileDoesNot) {
    TempDir dir;
    elog_port_init("port.log");

    StdoutCapture capture("console.txt");
    using namespace std::string_literals;
    const std::string piece = "ab\0cd\nef\ngh\0\0ij\nkl"s;
    elog_port_output(piece.data(), piece.size());
    elog_port_output("xyz", 0);
    const std::string after = "\0mn\nop\n"s;
    elog_port_output(after.data(), after.size());
    EXPECT_EQ(capture.finish(), "ab\nef\ngh\nkl\nop\n");
    EXPECT_EQ(read_file("port.log"), piece + after);
}

}  // namespace
