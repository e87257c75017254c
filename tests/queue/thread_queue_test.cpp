// One queue against its model: records published, read, wrapped across
// segments and laps, committed and given back, refused only for want of
// room; and the handshake that keeps a producer out while memory goes back.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "queue_model.h"

namespace {

struct seeded {
    explicit seeded(unsigned seed) : rng(seed) {}
    size_t operator()(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng); }
    std::mt19937 rng;
};

// Budgets from a few steps (refusals and resuming) to the full one (laps).
class QueueModel : public ::testing::TestWithParam<std::pair<unsigned, size_t>> {};

TEST_P(QueueModel, ReadsBackWhatWasPublishedAndRefusesOnlyWithoutRoom) {
    queue_model m(GetParam().second);
    seeded pick(GetParam().first);
    for (int step = 0; step < 20000 && m.failure.empty(); step++) queue_model_step(m, pick);
    m.take(static_cast<size_t>(-1));
    m.reclaim();
    EXPECT_EQ(m.failure, "");
    EXPECT_GT(m.next_number, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, QueueModel,
                         ::testing::Values(std::make_pair(1u, size_t{TQ_BUDGET}), std::make_pair(2u, size_t{TQ_BUDGET}),
                                           std::make_pair(3u, size_t{8u << 20}), std::make_pair(4u, size_t{4u << 20}),
                                           std::make_pair(5u, size_t{TQ_RECORD_MAX + 4 * TQ_STEP})));

// A producer the consumer keeps up with goes round its first megabyte:
// after a long stream the queue holds little more, and a drained reclaim
// gives all but one step back.
TEST(Queue, SteadyStreamStaysInItsFirstMegabyte) {
    queue_model m(TQ_BUDGET);
    for (int n = 0; n < 500000; n++) {
        ASSERT_TRUE(m.put(150)) << m.failure;
        if (n % 10 == 9) {
            ASSERT_TRUE(m.take(10)) << m.failure;
        }
    }
    EXPECT_LE(tq_committed(&m.q), (1u << 20) + 2 * TQ_STEP);
    EXPECT_GT(m.q.head.load(), uint64_t{TQ_SPAN}) << "the stream went round";
}

// A burst past the budget is refused from the record that finds no room,
// and taken again once the queue has been read empty: one gap, whole
// records on both sides.
TEST(Queue, BurstPastTheBudgetDropsUntilReadEmpty) {
    queue_model m(1u << 20);
    size_t refused_at = 0;
    for (size_t n = 0; n < 20000 && refused_at == 0; n++) {
        ASSERT_TRUE(m.put(1000)) << m.failure;
        if (m.refusals != 0) refused_at = n;
    }
    ASSERT_NE(refused_at, 0u);
    ASSERT_TRUE(m.take(10)) << m.failure;
    ASSERT_TRUE(m.put(10));
    EXPECT_EQ(m.refusals, 2u) << "taken again before the queue was read empty";
    ASSERT_TRUE(m.take(static_cast<size_t>(-1)));
    ASSERT_TRUE(m.put(10));
    EXPECT_EQ(m.refusals, 2u);
    EXPECT_TRUE(m.take(static_cast<size_t>(-1))) << m.failure;
    EXPECT_TRUE(m.reclaim()) << m.failure;
}

// The reclaim keeps a producer out: one that enters meanwhile waits, and
// one inside a record stops the reclaim. The producer writes bursts; after
// most it goes on as soon as the consumer has read them, so that its next
// records race the reclaim, after every fourth it waits for the reclaim, so
// that some reclaims find it outside. Its records come back whole.
TEST(Queue, ReclaimNeverGivesBackMemoryAProducerWrites) {
    queue_model m(TQ_BUDGET);
    constexpr int kBursts = 400;
    constexpr int kPerBurst = 200;
    std::atomic<uint64_t> read{0};
    std::atomic<int> reclaims_tried{0};
    std::thread producer([&] {
        uint64_t n = 0;
        for (int burst = 0; burst < kBursts; burst++) {
            int tried = reclaims_tried.load();
            for (int i = 0; i < kPerBurst; i++, n++) {
                tq_enter(&m.q, n);
                char *place = tq_reserve(&m.q, 3000);
                ASSERT_NE(place, nullptr);
                memset(place, static_cast<char>('a' + n % 26), 3000);
                tq_publish(&m.q, 3000, n, TQ_NO_TIME, 0);
                tq_leave(&m.q);
            }
            while (read.load() < n) std::this_thread::yield();
            while (burst % 4 == 3 && reclaims_tried.load() == tried) std::this_thread::yield();
        }
    });
    bool whole = true;
    size_t reclaims = 0;
    while (read.load() < uint64_t{kBursts} * kPerBurst) {
        while (tq_record *record = tq_peek(&m.q)) {
            char want = static_cast<char>('a' + record->stamp % 26);
            for (size_t i = 0; i < record->size; i++) whole = whole && record->text()[i] == want;
            tq_pass(&m.q, record);
            read.fetch_add(1);
        }
        reclaims += tq_reclaim(&m.q, true) != 0 ? 1 : 0;
        reclaims_tried.fetch_add(1);
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_GT(reclaims, 0u) << "no reclaim found the producer outside";
    EXPECT_LE(tq_committed(&m.q), TQ_STEP * 12) << "a reclaim gave nothing back";
}

}  // namespace
