#!/usr/bin/env bash
# The whole Linux suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer. Any report ends the
# test process with a failure, so it fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake g++ make pkg-config libgtest-dev libgmock-dev

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=66:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:report_signal_unsafe=1"

jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
for preset in asan tsan; do
    echo "-- $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
