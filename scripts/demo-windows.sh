#!/usr/bin/env bash
# Builds liblog-1.dll and the demo host for 64-bit Windows and runs the demo
# under Wine, in build/windows/demo/, where it writes its log file. The
# arguments are passed to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows.sh
windows_build
demo=$PWD/build/windows/bin/${VQLOG_DEMO:-demo}.exe
if [ ! -f "$demo" ]; then
    echo "No demo host was built ($demo)." >&2
    exit 1
fi
wine_session_start
mkdir -p build/windows/demo
cd build/windows/demo
"$wine_run" wine "$demo" "$@"
