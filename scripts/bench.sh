#!/usr/bin/env bash
# The full benchmark run: caller cost against spdlog, the floor, dropped
# records, four producer threads and the worker's lines per second. Results
# and the ratios against the goals go to standard error. The log files are
# written in build/release/bench-files (on the disk of the checkout).
# Arguments go to the benchmark: --smoke for a short run, or the benchmark
# library's own flags (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake g++ make libbenchmark-dev libspdlog-dev
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_bench
exec build/release/bench/vqlog_bench --dir=build/release/bench-files "$@"
