// A host that loads the logger at run time, logs, and unloads it while the
// writer thread still has lines to write, then carries on: the library stays
// loaded, the process lives, and the log file gets every line.
#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <string>
#include <thread>

#include "library_loader.h"
#include "log_chain.h"
#include "temp_dir.h"

namespace {

constexpr int kRecords = 200;
constexpr const char *kLogName = "unload.log";

using init_fn = void (*)(const char *);
using output_fn = void (*)(uint8_t, const char *, const char *, const char *, int32_t, const char *, ...);
using wait_fn = void (*)(void);

int lines_of(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// The host carries on: it waits, up to a deadline, for the file to fill.
std::string log_after_unload() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text = log_chain::read_chain(kLogName);
    while (lines_of(text) < kRecords && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = log_chain::read_chain(kLogName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return log_chain::read_chain(kLogName);
}

}  // namespace

TEST(Unload, LibraryStaysAndTheHostCarriesOn) {
    TempDir dir;
    void *library = library_loader::load(VQLOG_LIBRARY);
    ASSERT_NE(library, nullptr) << VQLOG_LIBRARY;
    auto init = reinterpret_cast<init_fn>(library_loader::symbol(library, "vqlog_init"));
    auto output = reinterpret_cast<output_fn>(library_loader::symbol(library, "vqlog_output"));
    auto wait = reinterpret_cast<wait_fn>(library_loader::symbol(library, "vqlog_waitLogOutput"));
    ASSERT_TRUE(init != nullptr && output != nullptr && wait != nullptr);

    init(kLogName);
    // The first half drained, the second still queued at the unload.
    for (int seq = 0; seq < kRecords; seq++) {
        output(3, "host", nullptr, nullptr, -1, "record %04d", seq);
        if (seq < kRecords / 2 && seq % 2 == 1) wait();
    }
    EXPECT_TRUE(library_loader::unload(library));
    EXPECT_TRUE(library_loader::loaded(VQLOG_LIBRARY));

    std::string text = log_after_unload();
    ASSERT_EQ(lines_of(text), kRecords);
    size_t at = 0;
    for (int seq = 0; seq < kRecords; seq++) {
        char message[32];
        snprintf(message, sizeof message, "record %04d\n", seq);
        at = text.find(message, at);
        ASSERT_NE(at, std::string::npos) << message;
    }
}
