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
ctest --preset windows -j 8
