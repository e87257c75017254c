#!/usr/bin/env bash
# The 64-bit Windows build (cross-compiled with MinGW-w64) and its whole test
# suite, run under Wine. One persistent wineserver serves every test program
# of the run, so that each starts in a fraction of a second.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake make g++-mingw-w64-x86-64 wine wine64 googletest
cmake --preset windows
cmake --build --preset windows -j 4

scripts/wine-run.sh wineserver -p
trap 'scripts/wine-run.sh wineserver -k || true' EXIT
# Creates the prefix on the first run and starts Wine's services, which live
# as long as the server: started here, away from the pipes through which
# CTest reads the test programs' output, which they would otherwise hold open.
scripts/wine-run.sh wineboot -i </dev/null >/dev/null 2>&1
ctest --preset windows -j 8
