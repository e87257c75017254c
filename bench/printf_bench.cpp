// The message formatter against the C runtime's vsnprintf on formats that
// log records typically have, into a buffer of the line buffer's size.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "elog/elog.h"
#include "printf_cases.h"

namespace {

using printf_cases::format_with;
using printf_cases::formatter;

// Returning a pointer puts both formatters behind the same signature, so a case runs identical
// code for either and only the callee differs.
formatter pick(const benchmark::State &state) {
    return state.range(0) == 0 ? elog_vsnprintf : vsnprintf;
}

// Tests the argument the same way as pick, so the two must change together or results carry the
// wrong name.
void label(benchmark::State &state) { state.SetLabel(state.range(0) == 0 ? "own" : "vsnprintf"); }

void BM_StartedWorkers(benchmark::State &state) {
    formatter f = pick(state);
    char buf[ELOG_LINE_BUF_SIZE];
    int workers = 4;
    for (auto _ : state) {
        // Makes the compiler treat the value as unknown, so it cannot fold the argument into the
        // format ahead of time.
        benchmark::DoNotOptimize(workers);
        benchmark::DoNotOptimize(format_with(f, buf, sizeof buf, "started %d workers", workers));
        // Counts as a read of all reachable memory, which keeps the writes to buf from being
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    label(state);
}

// Each pass produces "-1234 connection 56789 beef".
void BM_FourConversions(benchmark::State &state) {
    formatter f = pick(state);
    char buf[ELOG_LINE_BUF_SIZE];
    int id = -1234;
    const char *name = "connection";
    unsigned count = 56789;
    unsigned flags = 0xbeef;
    for (auto _ : state) {
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(format_with(f, buf, sizeof buf, "%d %s %u %x", id, name, count, flags));
        benchmark::ClobberMemory();
    }
    label(state);
}

void BM_PaddedAndLong(benchmark::State &state) {
    formatter f = pick(state);
    char buf[ELOG_LINE_BUF_SIZE];
    long long offset = 123456789012LL;
    size_t size = 4096;
    const void *where = buf;
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset);
        // The offset has 12 digits, so the zero-padded width of 8 adds nothing; 4096 gains two
        // trailing spaces, and "ok" is cut to "o" behind four spaces.
        benchmark::DoNotOptimize(format_with(f, buf, sizeof buf, "block %08lld size %-6zu at %p: %5.1s|",
                                             offset, size, where, "ok"));
        benchmark::ClobberMemory();
    }
    label(state);
}

void BM_Floating(benchmark::State &state) {
    formatter f = pick(state);
    char buf[ELOG_LINE_BUF_SIZE];
    double ratio = 0.734251;
    double total = 1234.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ratio);
        // Gives "load 0.734 of 1234.5": three decimals by rounding, then the shortest %g form
        // without trailing zeros.
        benchmark::DoNotOptimize(format_with(f, buf, sizeof buf, "load %.3f of %g", ratio, total));
        benchmark::ClobberMemory();
    }
    label(state);
}

}  // namespace

// Argument 0: the library's formatter; 1: the C runtime's vsnprintf.
BENCHMARK(BM_StartedWorkers)->Arg(0)->Arg(1);
BENCHMARK(BM_FourConversions)->Arg(0)->Arg(1);
BENCHMARK(BM_PaddedAndLong)->Arg(0)->Arg(1);
BENCHMARK(BM_Floating)->Arg(0)->Arg(1);
