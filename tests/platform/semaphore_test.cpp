// The worker's wake-up semaphore: every post is one wait's worth, whether
// the waiter is asleep, busy or not started, and no post is lost or doubled;
// a post ends a timed wait at once, and a timed wait or a sleep without one
// lasts at least its time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

// A thread that waits on the semaphore `waits` times, counting the waits
// that have returned.
class Waiter {
public:
    Waiter(plat_semaphore &sem, int waits)
        : sem_(sem), waits_(waits), thread_([this] {
              for (int i = 0; i < waits_; i++) {
                  plat_semaphore_wait(&sem_);
                  returned_.fetch_add(1);
              }
          }) {}
    // Posts what a failed test left owing, so that the thread can end.
    ~Waiter() {
        for (int i = returned(); i < waits_; i++) plat_semaphore_post(&sem_);
        thread_.join();
    }

    int returned() const { return returned_.load(); }

    // Whether `count` waits have returned within a few seconds.
    bool reaches(int count) const {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (returned() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    }

private:
    plat_semaphore &sem_;
    const int waits_;
    std::atomic<int> returned_{0};
    std::thread thread_;
};

class Semaphore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(plat_semaphore_init(&sem), 0); }
    plat_semaphore sem;
};

}  // namespace

TEST_F(Semaphore, PostsMadeBeforeTheWaitsAreEachKept) {
    for (int i = 0; i < 3; i++) plat_semaphore_post(&sem);
    Waiter waiter(sem, 4);
    EXPECT_TRUE(waiter.reaches(3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiter.returned(), 3);  // the fourth wait has no post
    plat_semaphore_post(&sem);
    EXPECT_TRUE(waiter.reaches(4));
}

// The waiter is given time to fall asleep before each post.
TEST_F(Semaphore, EachPostWakesASleepingWaiterOnce) {
    Waiter waiter(sem, 3);
    for (int i = 1; i <= 3; i++) {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(waiter.returned(), i - 1);
        plat_semaphore_post(&sem);
        EXPECT_TRUE(waiter.reaches(i));
    }
}

// Posters race the waiter's sleeping and waking; afterwards exactly one
// more post is needed for one more wait.
TEST_F(Semaphore, NoPostIsLostOrDoubledAmongManyPosters) {
    const int posters = 4;
    const int posts_each = 20000;
    const int total = posters * posts_each;
    Waiter waiter(sem, total + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; t++) {
        threads.emplace_back([this] {
            for (int i = 0; i < posts_each; i++) {
                plat_semaphore_post(&sem);
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_TRUE(waiter.reaches(total));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiter.returned(), total);
    plat_semaphore_post(&sem);
    EXPECT_TRUE(waiter.reaches(total + 1));
}

// A timed wait that no post ends returns false, no sooner than its time;
// after such waits a post is still kept for exactly one later wait.
TEST_F(Semaphore, ATimedWaitWithoutAPostLastsAtLeastItsTime) {
    for (int ms : {1, 5, 20, 50}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(plat_semaphore_wait_ms(&sem, ms)) << ms << " ms";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
    plat_semaphore_post(&sem);
    EXPECT_TRUE(plat_semaphore_wait_ms(&sem, 60000));
    EXPECT_FALSE(plat_semaphore_wait_ms(&sem, 5));
}

// A post ends a wait of a minute: the waiter returns true long before its
// time, whether it was already asleep or not yet, wait after wait.
TEST_F(Semaphore, APostEndsATimedWaitAtOnce) {
    const int waits = 3;
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        for (int i = 0; i < waits; i++) {
            if (plat_semaphore_wait_ms(&sem, 60000)) woken.fetch_add(1);
        }
    });
    for (int i = 1; i <= waits; i++) {
        if (i > 1) std::this_thread::sleep_for(20ms);  // asleep by now, most runs
        plat_semaphore_post(&sem);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (woken.load() < i && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100us);
        }
        EXPECT_EQ(woken.load(), i);
    }
    waiter.join();
}

TEST(Sleep, LastsAtLeastItsTime) {
    for (int ms : {1, 5, 20}) {
        auto start = std::chrono::steady_clock::now();
        plat_sleep_ms(ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}
