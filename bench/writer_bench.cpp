// Lines per second that reach the log file, from 1, 4 and 8 producer
// threads, side by side with spdlog's asynchronous logger (blocking policy,
// file sink) in the same run. A run is 200,000 lines of about 100 bytes; its
// time ends once the last line is in the file (for the library: written and
// forced to storage, as its wait reports). The lines of each run that reach
// the file are counted back from it, so a run that drops lines shows it.
// The program uses the exported interface alone: run against another build
// of the library (LD_LIBRARY_PATH), it measures that build.
//
//   writer_bench [--dir=PATH] [benchmark flags]
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VQLOGAPI.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLinesPerRun = 200000;
int run_number;
std::shared_ptr<spdlog::async_logger> spd;

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of run `run` in the log and its numbered files.
long lines_of_run(const std::string &name, int run) {
    std::string marker = " run" + std::to_string(run) + " ";
    long count = 0;
    for (int n = 9; n >= -1; n--) {
        std::string text = read_text(n < 0 ? name : name + "." + std::to_string(n));
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) count++;
    }
    return count;
}

template <typename Emit>
double timed_run(int threads, Emit emit) {
    Clock::time_point start = Clock::now();
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++) {
        producers.emplace_back([&, t] {
            for (int i = t; i < kLinesPerRun; i += threads) emit(i);
        });
    }
    for (std::thread &producer : producers) producer.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void vqlog_writer(benchmark::State &state) {
    int threads = static_cast<int>(state.range(0));
    long kept = 0;
    for (auto _ : state) {
        int run = ++run_number;
        double seconds = timed_run(threads, [run](int i) {
            vqlog_output(ELOG_LVL_INFO, "bench", nullptr, nullptr, -1,
                         "run%d line %06d started %d workers of the pool, %s", run, i, 4, "all ready");
        });
        Clock::time_point wait = Clock::now();
        vqlog_waitLogOutput();
        seconds += std::chrono::duration<double>(Clock::now() - wait).count();
        state.SetIterationTime(seconds);
        state.PauseTiming();
        kept += lines_of_run("writer.log", run);
        state.ResumeTiming();
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(kLinesPerRun * runs, benchmark::Counter::kIsRate);
    state.counters["dropped_%"] = 100.0 * (kLinesPerRun * runs - static_cast<double>(kept)) / (kLinesPerRun * runs);
    state.counters["in_file/s"] = benchmark::Counter(static_cast<double>(kept), benchmark::Counter::kIsRate);
}

void spdlog_writer(benchmark::State &state) {
    int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int run = ++run_number;
        double seconds = timed_run(threads, [run](int i) {
            spd->info("run{} line {:06d} started {} workers of the pool, {}", run, i, 4, "all ready");
        });
        Clock::time_point wait = Clock::now();
        while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        spd->flush();
        seconds += std::chrono::duration<double>(Clock::now() - wait).count();
        state.SetIterationTime(seconds);
    }
    state.counters["lines/s"] =
        benchmark::Counter(kLinesPerRun * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char **argv) {
    // Without --dir, a directory of this run's own, which no other user or
    // checkout can have made.
    std::string dir;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--dir=", 6) == 0) dir = argv[i] + 6;
    }
    if (dir.empty()) {
        char made[] = "/tmp/writer_bench-XXXXXX";
        if (mkdtemp(made) == nullptr) return 1;
        dir = made;
    } else {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    if (chdir(dir.c_str()) != 0) return 1;
    // The console goes nowhere; the figures go to standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    vqlog_init("writer.log");
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>("spdlog.log");
    spd = std::make_shared<spdlog::async_logger>("writer", sink, spdlog::thread_pool(),
                                                 spdlog::async_overflow_policy::block);
    for (int threads : {1, 4, 8}) {
        benchmark::RegisterBenchmark("writer/vqlog", vqlog_writer)->Arg(threads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("writer/spdlog", spdlog_writer)->Arg(threads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    spdlog::shutdown();
    return 0;
}
