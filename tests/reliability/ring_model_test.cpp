// The ring against its reference model: long random sequences of puts,
// claims held, written late or never and given up, the file's and the
// console's reads and rewinds, compared after every step. A failure names
// its seed and step; set VQLOG_RING_SEED to that seed to replay it alone.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "ring_model.h"

namespace {

constexpr int kOpsPerSeed = 60000;

struct seeded_source {
    explicit seeded_source(uint32_t seed) : rng(seed) {}
    size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng); }
    std::mt19937 rng;
};

// Fewer under the sanitizers, which make each step many times slower; the
// three still reach every situation the test looks for.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const std::vector<uint32_t> kSeeds = {1, 2, 3};
#else
const std::vector<uint32_t> kSeeds = {1, 2, 3, 4, 5, 6, 7, 8};
#endif

std::vector<uint32_t> seeds() {
    const char *replay = getenv("VQLOG_RING_SEED");
    if (replay != nullptr) return {static_cast<uint32_t>(strtoul(replay, nullptr, 10))};
    return kSeeds;
}

}  // namespace

// The library is not started: no worker reads the ring, the test alone puts
// and reads, as the producers, the file writer and the console stage in
// turn. Each seed begins with a drained, rewound ring and leaves one.
TEST(RingModel, RandomOperationsMatchTheModel) {
    ring_coverage total;
    int ops = 0;
    elog_ring_rewind();
    for (uint32_t seed : seeds()) {
        seeded_source source(seed);
        ring_driver<seeded_source> driver(source);
        int step = 0;
        bool ok = driver.checker.failure().empty();
        for (; ok && step < kOpsPerSeed; step++) ok = driver.step();
        if (ok) ok = driver.finish();
        if (!ok) {
            FAIL() << "seed " << seed << ", step " << step << ": " << driver.checker.failure()
                   << "\n(replay with VQLOG_RING_SEED=" << seed << ")";
        }
        ops += step;
        total.add(driver.seen);
    }
    printf("ring model: %d operations; %s\n", ops, total.text().c_str());
    EXPECT_EQ(total.missing(), "") << "situations the operations never reached";
}
