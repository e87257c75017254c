// The producer's and the worker's share of asynchronous output: one line
// into the ring and back out, and a whole record formatted and queued by
// vqlog_output while the worker drains the ring to the fake console.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"

static void BM_RingPutTake(benchmark::State &state) {
    std::string line(static_cast<size_t>(state.range(0)), 'x');
    line.back() = '\n';
    char out[ELOG_ASYNC_TAKE_SIZE];
    for (auto _ : state) {
        elog_async_put_log(line.data(), line.size());
        while (elog_async_get_line_log(out, sizeof out) != 0) {
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RingPutTake)->Arg(64)->Arg(256)->Arg(1019);

// The emitting thread's cost with the worker running. Lines the ring cannot
// hold are dropped, so the record is short and the console is emptied
// between batches to keep its memory bounded.
static void BM_OutputQueued(benchmark::State &state) {
    vqlog_init("bench.log");
    int64_t n = 0;
    for (auto _ : state) {
        vqlog_output(ELOG_LVL_INFO, "bench", "bench.c", "run", 7, "record %ld", static_cast<long>(n));
        if (++n % 64 == 0) {
            state.PauseTiming();
            vqlog_waitLogOutput();
            fake_platform::clear_console();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_OutputQueued);
