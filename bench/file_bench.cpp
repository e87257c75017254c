// The file sink's write of a run of lines against the same lines written one
// at a time, on a tmpfs so that the figures show the sink's and the system
// calls' cost rather than the disk's; and the console write against the
// plain formatted print it wraps.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "plugins/file/elog_file.h"

namespace {

const size_t kLineBytes = 100;
const size_t kRunLines = 256;

// A run of 256 lines of 100 bytes; the file rotates every 5 MiB, as by
// default, into two numbered files.
std::string make_run() {
    std::string line(kLineBytes - 1, 'x');
    line += '\n';
    std::string run;
    for (size_t n = 0; n < kRunLines; n++) run += line;
    return run;
}

void start_sink() {
    static bool started = false;
    if (started) return;
    started = true;
    char dir[] = "/dev/shm/vqlog-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
    elog_file_init("bench.log");
    elog_file_cfg cfg = {};
    snprintf(cfg.name, sizeof cfg.name, "bench.log");
    cfg.max_size = ELOG_FILE_MAX_SIZE;
    cfg.max_rotate = 2;
    elog_file_config(&cfg);
}

// Arg: lines per call, 1 (a line at a time) or the whole run.
void BM_FileWrite(benchmark::State &state) {
    start_sink();
    const std::string run = make_run();
    const size_t per_call = static_cast<size_t>(state.range(0)) * kLineBytes;
    for (auto _ : state) {
        for (size_t at = 0; at < run.size(); at += per_call) elog_file_write(run.data() + at, per_call);
        elog_file_sync();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRunLines));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(run.size()));
}
BENCHMARK(BM_FileWrite)->Arg(1)->Arg(kRunLines);

// Standard output, unbuffered as the library makes it, goes to /dev/null
// for the benchmark's loop.
class console_to_null {
public:
    console_to_null() {
        fflush(stdout);
        setbuf(stdout, nullptr);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~console_to_null() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

void BM_ConsolePrint(benchmark::State &state) {
    const std::string line(kLineBytes, 'c');
    console_to_null quiet;
    for (auto _ : state) printf("%.*s", static_cast<int>(line.size()), line.data());
}
BENCHMARK(BM_ConsolePrint);

// The same print, with SIGPIPE blocked around it and a pending one looked for.
void BM_ConsoleWrite(benchmark::State &state) {
    const std::string line(kLineBytes, 'c');
    console_to_null quiet;
    for (auto _ : state) plat_console_write(PLAT_CONSOLE_STDOUT, line.data(), static_cast<int>(line.size()));
}
BENCHMARK(BM_ConsoleWrite);

}  // namespace
