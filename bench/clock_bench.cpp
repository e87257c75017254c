// The wall clock that records read, against the real-time clock it is made
// from, one thread and eight at once.
#include <benchmark/benchmark.h>

#include "platform/clock_source.h"
#include "platform/platform.h"

namespace {

void wall_clock(benchmark::State &state) {
    for (auto _ : state) {
        int64_t seconds;
        uint16_t milliseconds;
        plat_get_clock(&seconds, &milliseconds);
        benchmark::DoNotOptimize(seconds);
        benchmark::DoNotOptimize(milliseconds);
    }
}

void real_clock(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(plat_real_clock_ns());
}

BENCHMARK(wall_clock)->Threads(1)->Threads(8);
BENCHMARK(real_clock)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
