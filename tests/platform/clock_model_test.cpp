// The wall clock over scripted sources: a counter and a real-time clock
// that both follow one simulated time, each reading taking a little of it.
// Every stamp must name a millisecond that the real clock showed between the
// call's entry and its return, while the real clock slews against the
// counter as a time service makes it, while readings are cut short by
// preemption, and after the real clock is set; a counter that changes its
// rate is given up.
#include <gtest/gtest.h>

#include <math.h>

#include <random>

#include "platform/clock_source.h"
#include "platform/platform.h"

namespace {

// The simulated time in nanoseconds and what the sources make of it; the
// time is counted from a start in 2023, so that a double holds it to well
// below a nanosecond.
const int64_t START_NS = 1700000000123456789;

struct Sources {
    double now = 0;                // true time since the start
    double real_offset = 0;        // the real clock less the true time
    double slew = 0;               // the real clock's rate error
    double counts_per_ns = 2.6;    // the counter's rate
    double counter = 123456789.0;  // the counter's value
    double read_ns = 25;           // time a reading takes
    double stall_chance = 0;       // chance that a reading is preempted
    double stall_ns = 0;
    long real_reads = 0;
    std::mt19937_64 random{7};

    void pass(double ns) {
        now += ns;
        real_offset += ns * slew;
        counter += ns * counts_per_ns;
    }
    void reading_takes_time() {
        double ns = read_ns * std::uniform_real_distribution<double>(0.5, 1.5)(random);
        if (stall_chance > 0 && std::bernoulli_distribution(stall_chance)(random)) ns += stall_ns;
        pass(ns);
    }
    int64_t real_ns() const { return START_NS + static_cast<int64_t>(floor(now + real_offset)); }
};

Sources sources;

}  // namespace

int64_t plat_real_clock_ns(void) {
    sources.reading_takes_time();
    sources.real_reads++;
    int64_t ns = sources.real_ns();
    sources.reading_takes_time();
    return ns;
}

bool plat_counter_invariant(void) { return true; }

uint64_t plat_counter(void) {
    sources.reading_takes_time();
    return static_cast<uint64_t>(sources.counter);
}

int plat_at_fork(void (*)(void), void (*)(void), void (*)(void)) { return 0; }

namespace {

int64_t floor_ms(int64_t ns) { return ns / 1000000; }

struct Stamps {
    long calls = 0;
    long wrong = 0;
    long real_reads = 0;
};

// Calls the clock with gaps drawn from `gap_ns`; counts the stamps outside
// the real clock's milliseconds at entry and return.
template <class Gap>
Stamps take_stamps(long calls, Gap gap_ns, void (*each)(long) = nullptr) {
    Stamps result;
    long reads_before = sources.real_reads;
    for (long i = 0; i < calls; i++) {
        if (each != nullptr) each(i);
        sources.pass(gap_ns(sources.random));
        int64_t entry = sources.real_ns();
        int64_t seconds = 0;
        uint16_t milliseconds = 0;
        plat_get_clock(&seconds, &milliseconds);
        int64_t ret = sources.real_ns();
        int64_t stamp = seconds * 1000 + milliseconds;
        if (stamp < floor_ms(entry) || stamp > floor_ms(ret)) result.wrong++;
        result.calls++;
    }
    result.real_reads = sources.real_reads - reads_before;
    return result;
}

// A host that logs in bursts: mostly a few microseconds apart, now and then
// after a pause of up to 30 ms.
double burst_gap(std::mt19937_64 &random) {
    if (std::bernoulli_distribution(0.01)(random)) {
        return std::uniform_real_distribution<double>(0, 30e6)(random);
    }
    return std::uniform_real_distribution<double>(50, 5000)(random);
}

// The real clock slews by up to 500 parts per million, changing direction
// every 10,000 calls.
void slew_back_and_forth(long call) {
    if (call % 10000 == 0) sources.slew = (call / 10000) % 2 == 0 ? 5e-4 : -5e-4;
}

struct SourceCase {
    const char *name;
    double slew;
    double stall_chance;
    double counts_per_ns;
};

void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.name; }

class SteadySources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SteadySources, EveryStampIsExactAndMostComeFromTheCounter) {
    sources.slew = GetParam().slew;
    sources.stall_chance = GetParam().stall_chance;
    sources.stall_ns = 80000;
    sources.counts_per_ns = GetParam().counts_per_ns;
    Stamps stamps = take_stamps(200000, burst_gap);
    EXPECT_EQ(stamps.wrong, 0);
    EXPECT_LT(stamps.real_reads, stamps.calls / 5);
}

// Each case in a process of its own: a counter's rate that changed between
// them would be a fault of the counter.
INSTANTIATE_TEST_SUITE_P(ClockModel, SteadySources,
                         ::testing::Values(SourceCase{"steady", 0, 0, 2.6},
                                           SourceCase{"slow_counter", 0, 0, 0.01},
                                           SourceCase{"real_clock_slewed", 4.9e-4, 0, 2.6},
                                           SourceCase{"readings_preempted", -4.9e-4, 0.02, 3.1}),
                         [](const ::testing::TestParamInfo<SourceCase> &info) { return info.param.name; });

TEST(ClockModel, StaysExactWhileTheRealClockSlewsBothWays) {
    Stamps stamps = take_stamps(200000, burst_gap, slew_back_and_forth);
    EXPECT_EQ(stamps.wrong, 0);
    EXPECT_LT(stamps.real_reads, stamps.calls / 5);
}

// A stamp between the setting of the clock and the next anchor may miss;
// from the anchor after the next pause on, every one is exact again, and the
// counter is still in use.
TEST(ClockModel, ExactAgainSoonAfterTheRealClockIsSet) {
    const double offsets[] = {1e9, -3e6};
    for (double offset : offsets) {
        SCOPED_TRACE(offset);
        take_stamps(50000, burst_gap);
        sources.real_offset += offset;
        take_stamps(1, [](std::mt19937_64 &) { return 11e6; });
        // The rate is measured again over 20 ms.
        take_stamps(2000, [](std::mt19937_64 &) { return 20e3; });
        Stamps after = take_stamps(50000, burst_gap);
        EXPECT_EQ(after.wrong, 0);
        EXPECT_LT(after.real_reads, after.calls / 5);
    }
}

// A counter that changes its rate by 2 % now and then cannot be trusted:
// after three failed checks within a minute every stamp is read from the
// real clock.
TEST(ClockModel, ACounterThatChangesItsRateIsGivenUp) {
    take_stamps(20000, burst_gap);
    for (int change = 0; change < 3; change++) {
        sources.counts_per_ns *= change % 2 == 0 ? 1.02 : 0.98;
        take_stamps(20000, burst_gap);
    }
    Stamps after = take_stamps(20000, burst_gap);
    EXPECT_EQ(after.wrong, 0);
    EXPECT_EQ(after.real_reads, after.calls);
}

}  // namespace
