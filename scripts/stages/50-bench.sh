#!/usr/bin/env bash
# Builds the caller-cost benchmark and runs it briefly, so that it keeps
# building and running. The full run: scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake g++ make libbenchmark-dev libspdlog-dev
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_bench
build/release/bench/vqlog_bench --smoke --dir=build/release/bench-files
