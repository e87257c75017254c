#!/usr/bin/env bash
# Builds liblog-1.dll and the demo host for 64-bit Windows, runs the demo
# under Wine in build/windows/demo and shows the log file it leaves there.
# Arguments go to the demo, as with scripts/demo.sh:
#   scripts/demo-windows.sh                           threads at every level, then an error log
#   some_command | scripts/demo-windows.sh --stdin    one record per line of input
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows.sh
mkdir -p build/windows
if ! windows_build vqlog_demo >build/windows/demo-build.log 2>&1; then
    cat build/windows/demo-build.log >&2
    exit 1
fi
if [ ! -f build/windows/bin/demo.exe ]; then
    echo "No demo host was built (build/windows/bin/demo.exe)." >&2
    exit 1
fi
wine_session_start
mkdir -p build/windows/demo
cd build/windows/demo
log=demo.log
for arg in "$@"; do [ "$arg" = --stdin ] || log=$arg; done
rm -f "$log" "$log".[0-9]
"$wine_run" wine ../bin/demo.exe "$@"
echo "== build/windows/demo/$log:"
cat "$log"
