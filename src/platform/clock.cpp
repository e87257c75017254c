// The wall clock of every platform: the platform's real-time clock, or,
// where the machine has an invariant counter, that counter turned into
// wall-clock time between readings of the real clock, which costs a record
// less than the real clock's own reading.
//
// A counter time is used only where it names the millisecond the real clock
// would name at that moment. It is anchored to a reading of the real clock
// at most MAX_AGE_NS of counter time before, at a rate measured against the
// real clock, so that it stays within a few microseconds of the real clock;
// one that falls within MARGIN_NS of a millisecond's edge is read from the
// real clock instead. Each new anchor checks how far the counter time had
// drifted from the real clock since the last one: further than the bounds
// allow (the clock was set, or the counter is not what it claims) and the
// rate is measured again, and at the third time within a minute the counter
// is given up.
//
// Any thread may read the clock. The anchor and the rate are published
// under a sequence number, odd while the one thread that holds it changes
// them; a reader that meets a change reads the real clock.
#include <math.h>

#include <atomic>

#include "clock_source.h"
#include "platform.h"

static const int64_t NS_PER_MS = 1000000;
static const int64_t MAX_AGE_NS = 10 * NS_PER_MS;
static const int64_t MARGIN_NS = 20000;
// Most time between the counter readings around a real reading.
static const int64_t MAX_WIDTH_NS = 4000;
// How long the first rate is measured over, and how often it is measured
// again, so that it follows the real clock's own corrections.
static const int64_t CALIBRATION_NS = 20 * NS_PER_MS;
static const int64_t RATE_REFRESH_NS = 1000 * NS_PER_MS;
// The counter time's drift that an anchor's check accepts: 1,500 parts per
// million, three times the most that a time service slews the real clock by.
// With the reading's width and the anchor's age it keeps every counter time
// well within MARGIN_NS of the real clock.
static const double RATE_TOLERANCE = 1.5e-3;
// Three failed checks within a minute give the counter up; a clock that is
// set now and then fails a check each time, and keeps the counter.
static const int STRIKES_TO_GIVE_UP = 3;
static const int64_t STRIKE_WINDOW_NS = 60000 * NS_PER_MS;

enum counter_use { COUNTER_UNASKED, COUNTER_USED, COUNTER_UNUSED };

// What every reading reads, in one cache line: whether the counter is used,
// and the anchor, published under `seq`.
struct alignas(64) published_anchor {
    std::atomic<int> counter_use;
    std::atomic<uint32_t> seq;
    std::atomic<uint64_t> count;
    std::atomic<int64_t> ns;
    // Nanoseconds per count times 2^32; 0 while the rate is being measured.
    std::atomic<uint64_t> rate_q32;
    std::atomic<uint64_t> max_age_counts;
};
static published_anchor anchor;

// A reading of the real clock between two of the counter: the counter at
// the middle, and the time between them.
struct clock_reading {
    uint64_t count;
    int64_t ns;
    uint64_t width;
};

// Used only by the thread that holds the sequence: the rate in nanoseconds
// per count, the anchor's reading and the reading the rate is measured from.
static double ns_per_count;
static clock_reading anchor_reading;
static clock_reading rate_base;
static bool rate_base_taken;
static int strikes;
static int64_t first_strike_ns;

static clock_reading read_both(void) {
    uint64_t before = plat_counter();
    int64_t ns = plat_real_clock_ns();
    uint64_t after = plat_counter();
    return {before + (after - before) / 2, ns, after - before};
}

// A child forked while another thread moved the anchor finds the sequence
// odd for good, and the anchor half made: the rate is measured anew.
static void measure_again_in_child(void) {
    uint32_t seq = anchor.seq.load(std::memory_order_relaxed);
    if ((seq & 1) == 0) return;
    anchor.rate_q32.store(0, std::memory_order_relaxed);
    rate_base_taken = false;
    anchor.seq.store(seq + 1, std::memory_order_release);
}

// Asked at the first reading; the first thread to decide registers the
// fork handler.
static bool counter_in_use(void) {
    int use = anchor.counter_use.load(std::memory_order_relaxed);
    if (use != COUNTER_UNASKED) return use == COUNTER_USED;
    int decided = plat_counter_invariant() ? COUNTER_USED : COUNTER_UNUSED;
    if (anchor.counter_use.compare_exchange_strong(use, decided) && decided == COUNTER_USED) {
        plat_at_fork(nullptr, nullptr, measure_again_in_child);
    }
    return anchor.counter_use.load(std::memory_order_relaxed) == COUNTER_USED;
}

static bool narrow(const clock_reading &reading, double rate) {
    return static_cast<double>(reading.width) * rate <= static_cast<double>(MAX_WIDTH_NS);
}

// Called with the sequence odd.
static void publish(const clock_reading &reading) {
    anchor_reading = reading;
    anchor.count.store(reading.count, std::memory_order_release);
    anchor.ns.store(reading.ns, std::memory_order_release);
}

static void set_rate(double rate) {
    ns_per_count = rate;
    anchor.max_age_counts.store(static_cast<uint64_t>(static_cast<double>(MAX_AGE_NS) / rate),
                                std::memory_order_release);
    anchor.rate_q32.store(static_cast<uint64_t>(llround(rate * 4294967296.0)),
                          std::memory_order_release);
}

static void start_measuring(const clock_reading &reading) {
    anchor.rate_q32.store(0, std::memory_order_release);
    rate_base = reading;
    rate_base_taken = true;
}

// The rate from the base reading to this one, once they lie far enough
// apart and both were read narrowly; until then the base moves on past a
// reading that cannot serve.
static void measure_rate(const clock_reading &now) {
    if (!rate_base_taken || now.ns < rate_base.ns || now.count <= rate_base.count) {
        start_measuring(now);
        return;
    }
    if (now.ns - rate_base.ns < CALIBRATION_NS) return;
    double rate = static_cast<double>(now.ns - rate_base.ns) /
                  static_cast<double>(now.count - rate_base.count);
    if (!narrow(rate_base, rate) || !narrow(now, rate)) {
        start_measuring(now);
        return;
    }
    set_rate(rate);
    rate_base = now;
    publish(now);
}

// Whether the counter time from the anchor still agreed with the real clock
// at this reading, within the widths of both readings and the drift allowed.
static bool anchor_held(const clock_reading &now) {
    if (now.count < anchor_reading.count) return false;
    double age_ns = static_cast<double>(now.count - anchor_reading.count) * ns_per_count;
    double predicted = static_cast<double>(anchor_reading.ns) + age_ns;
    double widths = static_cast<double>(anchor_reading.width + now.width) * ns_per_count / 2;
    return fabs(predicted - static_cast<double>(now.ns)) <= widths + RATE_TOLERANCE * age_ns;
}

static void strike(const clock_reading &now) {
    if (strikes == 0 || now.ns - first_strike_ns > STRIKE_WINDOW_NS || now.ns < first_strike_ns) {
        strikes = 0;
        first_strike_ns = now.ns;
    }
    if (++strikes >= STRIKES_TO_GIVE_UP) {
        anchor.counter_use.store(COUNTER_UNUSED, std::memory_order_relaxed);
        return;
    }
    start_measuring(now);
}

// The anchor moves to this reading, and the rate is measured again from
// time to time; a wide reading leaves the anchor where it was.
static void move_anchor(const clock_reading &now) {
    if (anchor.rate_q32.load(std::memory_order_relaxed) == 0) {
        measure_rate(now);
        return;
    }
    if (!narrow(now, ns_per_count)) return;
    if (!anchor_held(now)) {
        strike(now);
        return;
    }
    if (now.ns - rate_base.ns >= RATE_REFRESH_NS) {
        set_rate(static_cast<double>(now.ns - rate_base.ns) /
                 static_cast<double>(now.count - rate_base.count));
        rate_base = now;
    }
    publish(now);
}

// The real clock, read between two counter readings that give the anchor
// its next place; a thread that finds another one moving it just reads the
// real clock.
static int64_t read_and_anchor(void) {
    uint32_t seq = anchor.seq.load(std::memory_order_relaxed);
    if ((seq & 1) != 0 || !anchor.seq.compare_exchange_strong(seq, seq + 1)) {
        return plat_real_clock_ns();
    }
    clock_reading now = read_both();
    move_anchor(now);
    anchor.seq.store(seq + 2, std::memory_order_release);
    return now.ns;
}

// Nanoseconds within the millisecond, for a time after 1970.
static bool near_millisecond_edge(int64_t ns) {
    int64_t within = ns % NS_PER_MS;
    return within < MARGIN_NS || within >= NS_PER_MS - MARGIN_NS;
}

static int64_t clock_ns(void) {
    if (!counter_in_use()) return plat_real_clock_ns();
    // Each field is stored with release and loaded with acquire: a field
    // from a change under way orders the sequence's odd value before the
    // second look at it, which then differs (free on x86-64).
    uint32_t seq = anchor.seq.load(std::memory_order_acquire);
    uint64_t count = anchor.count.load(std::memory_order_acquire);
    int64_t ns = anchor.ns.load(std::memory_order_acquire);
    uint64_t rate = anchor.rate_q32.load(std::memory_order_acquire);
    uint64_t max_age = anchor.max_age_counts.load(std::memory_order_acquire);
    uint64_t now = plat_counter();
    if ((seq & 1) != 0 || anchor.seq.load(std::memory_order_relaxed) != seq) {
        return plat_real_clock_ns();
    }
    // A counter a little behind the anchor (another processor's, where the
    // counters differ by a few counts) takes the real clock.
    if (now < count) return plat_real_clock_ns();
    uint64_t age = now - count;
    if (rate == 0 || age > max_age) return read_and_anchor();
    // The age is at most MAX_AGE_NS of counts: the product stays below 2^64.
    int64_t time = ns + static_cast<int64_t>((age * rate) >> 32);
    if (time < 0 || near_millisecond_edge(time)) return plat_real_clock_ns();
    return time;
}

static int64_t floor_div(int64_t value, int64_t by) {
    int64_t quotient = value / by;
    return quotient * by > value ? quotient - 1 : quotient;
}

int64_t plat_get_clock(int64_t *seconds, uint16_t *milliseconds) {
    int64_t ns = clock_ns();
    int64_t ms = floor_div(ns, NS_PER_MS);
    int64_t second = floor_div(ms, 1000);
    *seconds = second;
    *milliseconds = static_cast<uint16_t>(ms - second * 1000);
    return ns;
}
