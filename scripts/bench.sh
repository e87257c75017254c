#!/usr/bin/env bash
# The full benchmark run: caller cost against spdlog, the floor, dropped
# records, four and eight producer threads, records 2, 20 and 100 ms apart
# and the worker's lines per second; then, in a run without arguments, the
# idle writer's processor time and wake-ups, and the records' clock. Results
# and the ratios against the goals go to standard error. The log files are
# written in build/release/bench-files (on the disk of the checkout).
# Arguments go to the caller-cost benchmark: --smoke for a short run, or the
# benchmark library's own flags (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake g++ make libbenchmark-dev libspdlog-dev
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_bench idle_writer clock_bench
build/release/bench/vqlog_bench --dir=build/release/bench-files "$@"
if [[ $# -eq 0 ]]; then
    build/release/bench/idle_writer build/release/bench-files/idle.log
    build/release/bench/clock_bench --benchmark_min_time=0.5 >&2
fi
