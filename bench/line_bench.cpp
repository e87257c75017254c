// The record's line alone, as the caller builds it: the header and the
// message outside the lock, then the time, the cut and the line's end, with
// neither the lock nor the queue.
#include <benchmark/benchmark.h>

#include <stdarg.h>

#include "elog/elog.h"
#include "elog/elog_line.h"

namespace {

char line_buf[ELOG_LINE_BUF_SIZE];

void build_line(const char *format, ...) {
    elog_line line = elog_line_in(line_buf);
    elog_line_header(line, ELOG_LVL_INFO, "main", 4, "src/app.c", "run", 42);
    va_list args;
    va_start(args, format);
    elog_line_message(line, format, args);
    va_end(args);
    elog_stamp time = elog_line_stamp(line, elog_stamp{nullptr, 0, 0});
    elog_line_cut(line);
    elog_line_finish(line);
    benchmark::DoNotOptimize(time.text);
    benchmark::DoNotOptimize(line.len);
}

// The start-up's formats: the level, the tag, the time and the thread; the
// debug level adds the process and the source position.
void line_of_level(benchmark::State &state, uint8_t level, size_t fmt) {
    elog_set_fmt(level, fmt);
    for (auto _ : state) build_line("started %d workers", 4);
}

void info_line(benchmark::State &state) {
    line_of_level(state, ELOG_LVL_INFO, ELOG_FMT_LVL | ELOG_FMT_TAG | ELOG_FMT_TIME | ELOG_FMT_TID);
}

void full_line(benchmark::State &state) { line_of_level(state, ELOG_LVL_INFO, ELOG_FMT_ALL); }

BENCHMARK(info_line);
BENCHMARK(full_line);

}  // namespace

BENCHMARK_MAIN();
