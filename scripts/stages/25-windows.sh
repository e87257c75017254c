#!/usr/bin/env bash
# The 64-bit Windows build (cross-compiled with MinGW-w64) and its whole test
# suite, run under Wine; clang, lld and llvm build the Microsoft-ABI hosts of
# tests/msvc and the .lib import libraries.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows.sh
need_packages clang lld llvm
windows_build
wine_session_start
# The Microsoft-ABI hosts are left out, with a warning, when their tools are
# missing; here they were installed, so they must be in the suite.
listed=$(ctest --preset windows -N)
grep -q 'msvc_host.conversions' <<<"$listed" ||
    { echo "the Microsoft-ABI host tests are missing from the Windows suite" >&2; exit 1; }
ctest --preset windows -j 8
