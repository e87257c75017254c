// What a record costs the host, measured side by side with spdlog's
// asynchronous logger in one run, and what the worker writes per second
// against a bare loop of the same C calls.
//
// Per-call figures are taken with a pair of steady_clock readings around each
// call, less the median cost of an empty pair. Bursts fit the ring (and the
// spdlog queue); the drain between bursts is not timed. The idle benchmarks
// time single records 2, 20 and 100 ms apart against the message's own
// vsnprintf after the same pause. Standard output goes to /dev/null: results
// are printed on standard error.
//
//   vqlog_bench [--dir=PATH] [--smoke] [benchmark flags]
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"
#include "alloc_counter.h"
#include "elog/elog.h"
#include "elog/elog_async.h"
#include "writer/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int bursts = 200;       // bursts per per-call benchmark
    int burst = 128;        // records per burst
    int worker_lines = 10000;
    int idle_records = 100;  // records per idle benchmark (fewer at 100 ms)
};
Settings settings;

int64_t timer_overhead_ns;
std::shared_ptr<spdlog::async_logger> spd;

int64_t elapsed_ns(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

/* ---- the record, three ways ---------------------------------------------- */

void vqlog_record() { vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "started %d workers", 4); }
void vqlog_dropped() { vqlog_output(ELOG_LVL_DEBUG, "main", "src/app.c", "run", 42, "started %d workers", 4); }
void spdlog_record() { spd->info("started {} workers", 4); }
void spdlog_dropped() { spd->debug("started {} workers", 4); }

// liblog-1.so itself, loaded beside the linked-in objects: a second,
// independent copy of the library (its own state, ring and writer thread)
// whose vqlog_output is reached the way a host reaches it.
struct SharedLibrary {
    void (*output)(uint8_t, const char *, const char *, const char *, int32_t, const char *, ...);
    void (*wait)(void);
};
SharedLibrary shared;

bool load_shared_library() {
    void *handle = dlopen(VQLOG_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto init = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "vqlog_init"));
    shared.output = reinterpret_cast<decltype(shared.output)>(dlsym(handle, "vqlog_output"));
    shared.wait = reinterpret_cast<void (*)(void)>(dlsym(handle, "vqlog_waitLogOutput"));
    if (init == nullptr || shared.output == nullptr || shared.wait == nullptr) return false;
    init("vqlog-so.log");
    return true;
}

void shared_record() { shared.output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "started %d workers", 4); }
void drain_shared() { shared.wait(); }

char floor_buf[1024];
__attribute__((noinline)) void format_only(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(floor_buf, sizeof floor_buf, format, args);
    va_end(args);
    benchmark::DoNotOptimize(floor_buf);
}
void floor_record() { format_only("started %d workers", 4); }
void no_record() {}

// Every drain waits the way vqlog_waitLogOutput does (10 ms polls), so that
// each library's burst starts after the same idle time.
void drain_vqlog() { vqlog_waitLogOutput(); }

void drain_spdlog() {
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (spdlog::thread_pool()->queue_size() != 0);
}

void no_drain() {}

// A host's pause of 2 ms once the writer has emptied the queue: the wait for
// it looks at the written mark every 20 us, so that the writer idles for the
// pause alone, as it would behind a host that logs every few milliseconds.
constexpr auto HOST_PAUSE = std::chrono::milliseconds(2);
void pause_vqlog() {
    uint64_t mark = elog_async_queued_mark();
    while (!elog_async_written_to(mark)) std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::this_thread::sleep_for(HOST_PAUSE);
}

void pause_spdlog() {
    while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::this_thread::sleep_for(HOST_PAUSE);
}

/* ---- per-call samples ---------------------------------------------------- */

template <class Call>
void time_calls(Call call, int count, std::vector<int64_t> &samples) {
    for (int i = 0; i < count; i++) {
        Clock::time_point start = Clock::now();
        call();
        Clock::time_point end = Clock::now();
        samples.push_back(elapsed_ns(start, end));
    }
}

int64_t percentile(std::vector<int64_t> &sorted, double fraction) {
    size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

// The median of a set of samples, less the timer's own cost.
double net_median(std::vector<int64_t> &samples) {
    std::sort(samples.begin(), samples.end());
    return static_cast<double>(percentile(samples, 0.5) - timer_overhead_ns);
}

// Percentiles and mean per call, less the timer's own cost.
void report_samples(benchmark::State &state, std::vector<int64_t> &samples, long allocations) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (int64_t sample : samples) sum += static_cast<double>(sample);
    double overhead = static_cast<double>(timer_overhead_ns);
    state.counters["p50_ns"] = static_cast<double>(percentile(samples, 0.50)) - overhead;
    state.counters["p99_ns"] = static_cast<double>(percentile(samples, 0.99)) - overhead;
    state.counters["p99.9_ns"] = static_cast<double>(percentile(samples, 0.999)) - overhead;
    state.counters["mean_ns"] = sum / static_cast<double>(samples.size()) - overhead;
    state.counters["allocs/call"] =
        static_cast<double>(allocations) / static_cast<double>(samples.size());
}

// One iteration is one burst on the benchmark's thread, then an untimed drain.
template <class Call, class Drain>
void bursts(benchmark::State &state, Call call, Drain drain) {
    std::vector<int64_t> samples;
    samples.reserve(static_cast<size_t>(state.max_iterations) * static_cast<size_t>(settings.burst));
    // The first call of a burst meets the writer as the pause before it left it.
    std::vector<int64_t> first_calls;
    first_calls.reserve(static_cast<size_t>(state.max_iterations));
    long allocations = 0;
    for (auto _ : state) {
        long before = alloc_counter::allocations();
        size_t first = samples.size();
        Clock::time_point start = Clock::now();
        time_calls(call, settings.burst, samples);
        state.SetIterationTime(seconds(start, Clock::now()));
        allocations += alloc_counter::allocations() - before;
        first_calls.push_back(samples[first]);
        drain();
    }
    report_samples(state, samples, allocations);
    if (!first_calls.empty()) state.counters["first_p50_ns"] = net_median(first_calls);
}

// The producers wait for the start of each burst, each makes its share of
// the records, and the benchmark's thread drains once all are done.
template <class Call, class Drain>
void threaded_bursts(benchmark::State &state, int threads, Call call, Drain drain) {
    const int share = settings.burst / threads;
    std::vector<std::vector<int64_t>> samples(static_cast<size_t>(threads));
    for (auto &own : samples) own.reserve(static_cast<size_t>(state.max_iterations) * share);
    std::atomic<int> burst_number{0};
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++) {
        producers.emplace_back([&, t] {
            int seen = 0;
            for (;;) {
                while (burst_number.load(std::memory_order_acquire) == seen &&
                       !stop.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
                if (stop.load(std::memory_order_acquire)) return;
                seen++;
                time_calls(call, share, samples[static_cast<size_t>(t)]);
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    for (auto _ : state) {
        finished.store(0, std::memory_order_relaxed);
        Clock::time_point start = Clock::now();
        burst_number.fetch_add(1, std::memory_order_acq_rel);
        while (finished.load(std::memory_order_acquire) < threads) std::this_thread::yield();
        state.SetIterationTime(seconds(start, Clock::now()));
        drain();
    }
    stop.store(true, std::memory_order_release);
    for (std::thread &producer : producers) producer.join();
    std::vector<int64_t> all;
    for (auto &own : samples) all.insert(all.end(), own.begin(), own.end());
    report_samples(state, all, 0);
}

// A host that logs a line now and then: each iteration pauses, times the
// message's vsnprintf, pauses again and times one record through
// liblog-1.so, so that both meet the same idle machine. The writer has
// long written the record before the next one.
void idle_records(benchmark::State &state, int pause_ms) {
    std::vector<int64_t> floor_samples;
    std::vector<int64_t> record_samples;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        time_calls(floor_record, 1, floor_samples);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        Clock::time_point start = Clock::now();
        time_calls(shared_record, 1, record_samples);
        state.SetIterationTime(seconds(start, Clock::now()));
    }
    state.counters["vsnprintf_p50_ns"] = net_median(floor_samples);
    state.counters["p50_ns"] = net_median(record_samples);
    state.counters["ratio"] = state.counters["p50_ns"] / state.counters["vsnprintf_p50_ns"];
}

// Records below the level filter: too cheap for a timer per call, so the
// benchmark's own loop gives the mean.
template <class Call>
void dropped(benchmark::State &state, Call call) {
    for (auto _ : state) call();
}

/* ---- the worker, end to end ---------------------------------------------- */

// The producer emits every line at once (they fit the queue); the time runs
// until the writer has written and forced the last one. Lines per second.
double worker_lines(int lines) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < lines; i++) vqlog_record();
    uint64_t mark = elog_async_queued_mark();
    while (!elog_async_written_to(mark)) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return lines / seconds(start, Clock::now());
}

// The same C calls per line as the writer makes (console, file write and
// flush), with one forced write per batch of the writer's size.
double bare_lines(FILE *file, int lines) {
    static const char line[] = "I[12-22 18:09:01.123 tid:1234] main  started 4 workers\n";
    const int len = static_cast<int>(sizeof line - 1);
    const int per_batch = WRITER_BATCH_SIZE / len;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < lines; i++) {
        fwrite(line, static_cast<size_t>(len), 1, file);
        fflush(file);
        printf("%.*s", len, line);
        if (i % per_batch == per_batch - 1 || i == lines - 1) fdatasync(fileno(file));
    }
    return lines / seconds(start, Clock::now());
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds of the bare loop and the worker alternate, so that both meet the
// same state of a shared disk; the medians of the rounds are reported.
void worker_against_bare_loop(benchmark::State &state) {
    FILE *file = fopen("bare.log", "a");
    if (file == nullptr) {
        state.SkipWithError("cannot open bare.log");
        return;
    }
    std::vector<double> worker;
    std::vector<double> bare;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bare.push_back(bare_lines(file, settings.worker_lines));
        worker.push_back(worker_lines(settings.worker_lines));
        state.SetIterationTime(seconds(start, Clock::now()));
    }
    fclose(file);
    state.counters["worker_lines/s"] = median_of(worker);
    state.counters["bare_lines/s"] = median_of(bare);
}

/* ---- set-up --------------------------------------------------------------- */

int64_t measure_timer_overhead() {
    std::vector<int64_t> samples;
    samples.reserve(100000);
    time_calls(no_record, 100000, samples);
    std::sort(samples.begin(), samples.end());
    return percentile(samples, 0.5);
}

void start_spdlog() {
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>("spdlog.log");
    spd = std::make_shared<spdlog::async_logger>("main", sink, spdlog::thread_pool(),
                                                 spdlog::async_overflow_policy::block);
    spd->set_pattern("%L[%m-%d %H:%M:%S.%e tid:%t] %n %v");
    spd->set_level(spdlog::level::info);
}

// The level filter at info for the dropped-record benchmarks, verbose (as
// start-up leaves it) for the rest.
template <class Call>
void with_info_filter(benchmark::State &state, Call call) {
    elog_set_filter_lvl(ELOG_LVL_INFO);
    dropped(state, call);
    elog_set_filter_lvl(ELOG_LVL_VERBOSE);
}

struct Subject {
    const char *name;
    void (*record)();
    void (*drain)();
};

void register_benchmarks() {
    const int64_t n = settings.bursts;
    const Subject subjects[] = {
        {"vqlog", vqlog_record, drain_vqlog},
        {"vqlog_so", shared_record, drain_shared},
        {"spdlog", spdlog_record, drain_spdlog},
    };
    benchmark::RegisterBenchmark("floor/vsnprintf", [](benchmark::State &s) { bursts(s, floor_record, no_drain); })
        ->Iterations(n)->UseManualTime();
    for (const Subject &subject : subjects) {
        benchmark::RegisterBenchmark(("burst/" + std::string(subject.name)).c_str(),
                                     [subject](benchmark::State &s) { bursts(s, subject.record, subject.drain); })
            ->Iterations(n)->UseManualTime();
    }
    for (int threads : {4, 8}) {
        for (const Subject &subject : subjects) {
            benchmark::RegisterBenchmark(("threads" + std::to_string(threads) + "/" + subject.name).c_str(),
                                         [subject, threads](benchmark::State &s) {
                                             threaded_bursts(s, threads, subject.record, subject.drain);
                                         })
                ->Iterations(n)->UseManualTime();
        }
    }
    // The first record after the pause is the figure: first_p50_ns.
    benchmark::RegisterBenchmark("pause2ms/vqlog", [](benchmark::State &s) { bursts(s, vqlog_record, pause_vqlog); })
        ->Iterations(n)->UseManualTime();
    benchmark::RegisterBenchmark("pause2ms/spdlog", [](benchmark::State &s) { bursts(s, spdlog_record, pause_spdlog); })
        ->Iterations(n)->UseManualTime();
    for (int pause_ms : {2, 20, 100}) {
        int records = pause_ms >= 100 ? settings.idle_records / 2 : settings.idle_records;
        benchmark::RegisterBenchmark(("idle" + std::to_string(pause_ms) + "ms/vqlog_so").c_str(),
                                     [pause_ms](benchmark::State &s) { idle_records(s, pause_ms); })
            ->Iterations(records)->UseManualTime();
    }
    auto vq_drop = benchmark::RegisterBenchmark("dropped/vqlog", [](benchmark::State &s) { with_info_filter(s, vqlog_dropped); });
    auto spd_drop = benchmark::RegisterBenchmark("dropped/spdlog", [](benchmark::State &s) { dropped(s, spdlog_dropped); });
    benchmark::RegisterBenchmark("worker/vqlog_vs_bare_loop", worker_against_bare_loop)
        ->Iterations(settings.bursts < 10 ? 1 : 7)->UseManualTime()->Unit(benchmark::kMillisecond);
    if (settings.bursts < 10) {
        vq_drop->Iterations(1000);
        spd_drop->Iterations(1000);
    }
}

/* ---- results -------------------------------------------------------------- */

// Keeps each run's figures for the ratios printed at the end.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &run : reports) runs[run.run_name.function_name] = run;
        ConsoleReporter::ReportRuns(reports);
    }
    double counter(const std::string &name, const std::string &key) const {
        auto run = runs.find(name);
        if (run == runs.end()) return 0;
        auto value = run->second.counters.find(key);
        return value == run->second.counters.end() ? 0 : value->second.value;
    }
    double mean_time(const std::string &name) const {
        auto run = runs.find(name);
        return run == runs.end() ? 0 : run->second.GetAdjustedRealTime();
    }
};

void print_goal(const char *what, double ratio, const char *relation, double goal) {
    if (ratio == 0) {
        fprintf(stderr, "%-44s      n/a   (not run)\n", what);
        return;
    }
    bool met = relation[0] == '<' ? ratio <= goal : ratio >= goal;
    fprintf(stderr, "%-44s %8.3f   goal %s %.2f   %s\n", what, ratio, relation, goal,
            met ? "met" : "NOT MET");
}

// 0 when a figure is missing (its benchmark was filtered out).
double ratio(double a, double b) { return b != 0 ? a / b : 0; }

void print_ratios(const Collector &c) {
    fprintf(stderr, "\ntimer pair overhead subtracted: %lld ns\n", static_cast<long long>(timer_overhead_ns));
    const std::string so = "burst/vqlog_so";
    print_goal("vqlog p50 / spdlog p50", ratio(c.counter(so, "p50_ns"), c.counter("burst/spdlog", "p50_ns")), "<=", 0.5);
    print_goal("vqlog mean / spdlog mean", ratio(c.counter(so, "mean_ns"), c.counter("burst/spdlog", "mean_ns")), "<=", 0.35);
    print_goal("vqlog p50 / vsnprintf p50", ratio(c.counter(so, "p50_ns"), c.counter("floor/vsnprintf", "p50_ns")), "<=", 1.5);
    print_goal("first record after 2 ms pause, p50 in us", c.counter("pause2ms/vqlog", "first_p50_ns") / 1000, "<=", 3.0);
    print_goal("4 threads: vqlog p99 / spdlog p99", ratio(c.counter("threads4/vqlog_so", "p99_ns"), c.counter("threads4/spdlog", "p99_ns")), "<=", 0.2);
    print_goal("8 threads: vqlog p99 / spdlog p99", ratio(c.counter("threads8/vqlog_so", "p99_ns"), c.counter("threads8/spdlog", "p99_ns")), "<=", 0.15);
    for (const char *pause : {"2", "20", "100"}) {
        std::string name = std::string("idle") + pause + "ms/vqlog_so";
        std::string what = std::string("records ") + pause + " ms apart: p50 / vsnprintf p50";
        print_goal(what.c_str(), c.counter(name, "ratio"), "<=", 1.5);
    }
    print_goal("dropped: vqlog / spdlog", ratio(c.mean_time("dropped/vqlog"), c.mean_time("dropped/spdlog")), "<=", 0.5);
    print_goal("worker lines/s / bare loop lines/s", ratio(c.counter("worker/vqlog_vs_bare_loop", "worker_lines/s"), c.counter("worker/vqlog_vs_bare_loop", "bare_lines/s")), ">=", 0.8);
    fprintf(stderr, "%-44s %8.3f   goal == 0\n", "vqlog allocations per record", c.counter(so, "allocs/call"));
}

// Takes this program's own flags out of the argument list.
void parse_own_flags(int &argc, char **argv, std::string &dir) {
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--dir=", 6) == 0) {
            dir = argv[i] + 6;
        } else if (strcmp(argv[i], "--smoke") == 0) {
            settings.bursts = 2;
            settings.worker_lines = 20;
            settings.idle_records = 2;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = "vqlog-bench-files";
    parse_own_flags(argc, argv, dir);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;

    vqlog_init("vqlog.log");
    if (!load_shared_library()) {
        fprintf(stderr, "cannot load %s: %s\n", VQLOG_SHARED_LIBRARY, dlerror());
        return 1;
    }
    start_spdlog();
    // The first lines allocate the streams' buffers: part of start-up.
    vqlog_record();
    shared_record();
    spdlog_record();
    drain_vqlog();
    drain_shared();
    drain_spdlog();
    timer_overhead_ns = measure_timer_overhead();
    register_benchmarks();

    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    print_ratios(collector);
    drain_vqlog();
    drain_shared();
    spdlog::shutdown();
    return 0;
}
