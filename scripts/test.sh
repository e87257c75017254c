#!/usr/bin/env bash
# Builds and runs the whole test suite. On a fresh Debian machine, run as
# root, it first installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev

echo "== Linux release build"
cmake --preset release
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
