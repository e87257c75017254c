// What a per-tag level costs a record that it drops. VQLOG_LEVEL=I drops a
// debug record at the global filter, before any lock; VQLOG_LEVEL=I,net=D
// passes debug records through the global filter and drops those of the
// other tags at the per-tag table, which a record reads without a lock.
// The states are set as start-up sets them for those two settings.
#include <benchmark/benchmark.h>

#include "elog/elog.h"
#include "elog/elog_port.h"

namespace {

void start(void) {
    elog_port_set_console(ELOG_CONSOLE_OFF);
    vqlog_init("config_bench.log");
}

// VQLOG_LEVEL=I
void level_only(const benchmark::State &) {
    start();
    elog_clear_filter_tag_lvl();
    elog_set_filter_lvl(ELOG_LVL_INFO);
}

// VQLOG_LEVEL=I,net=D
void level_and_tag(const benchmark::State &) {
    start();
    elog_clear_filter_tag_lvl();
    elog_set_filter_tag_lvl_default(ELOG_LVL_INFO);
    elog_set_filter_tag_lvl("net", ELOG_LVL_DEBUG);
    elog_set_filter_lvl(ELOG_LVL_DEBUG);
}

void BM_DroppedDebugRecord(benchmark::State &state) {
    for (auto _ : state) {
        vqlog_output(ELOG_LVL_DEBUG, "db", "src/db.c", "query", 42, "rows %d", 7);
    }
}

}  // namespace

BENCHMARK(BM_DroppedDebugRecord)
    ->Name("dropped/global_level")
    ->Setup(level_only)
    ->Threads(1)
    ->Threads(4);
BENCHMARK(BM_DroppedDebugRecord)
    ->Name("dropped/tag_default")
    ->Setup(level_and_tag)
    ->Threads(1)
    ->Threads(4);
