#!/usr/bin/env bash
# Builds the library and the demo host (without the tests), runs the demo in
# build/demo/run and shows the log file it leaves. Arguments go to the demo:
#   scripts/demo.sh                      threads at every level, then an error log
#   some_command | scripts/demo.sh --stdin   one record per line of input
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake g++ make >&2
build=build/demo
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVQLOG_BUILD_TESTS=OFF \
        -DVQLOG_BUILD_BENCH=OFF && cmake --build "$build" -j 4 --target vqlog_demo; } >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
fi
mkdir -p "$build/run"
cd "$build/run"
log=demo.log
for arg in "$@"; do [ "$arg" = --stdin ] || log=$arg; done
rm -f "$log" "$log".[0-9]
../examples/demo "$@"
echo "== $build/run/$log:"
cat "$log"
