#!/usr/bin/env bash
# The Linux release build and its whole test suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
cmake --preset release
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
