#!/usr/bin/env bash
# Builds the caller-cost benchmark and runs it briefly, so that it keeps
# building and running. The full run: scripts/bench.sh without arguments.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bench.sh --smoke
# The message formatter against vsnprintf, briefly.
cmake --build --preset release -j 6 --target printf_bench
build/release/bench/printf_bench --benchmark_min_time=0.05
# The writer's lines per second to the file, briefly (the library alone; the
# full run, beside spdlog: build/release/bench/writer_bench). Its files go
# in the checkout's build, as the caller-cost run's do, so that two
# checkouts on one machine never share them.
cmake --build --preset release -j 6 --target writer_bench
build/release/bench/writer_bench --dir=build/release/writer-bench-files --benchmark_filter='writer/vqlog'
