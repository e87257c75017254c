#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, bounded
# time from its seed corpus. New inputs go to a scratch directory, so the
# corpus in the repository is left as it is; a crash fails the run and its
# input is kept in the scratch directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake make clang libclang-rt-14-dev

seconds=${VQLOG_FUZZ_SECONDS:-20}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

scratch=$(mktemp -d /tmp/vqlog-fuzz.XXXXXX)
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=${target##*/fuzz_}
    mkdir -p "$scratch/$name"
    echo "-- fuzz_$name for ${seconds}s"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name/" "$scratch/$name" "fuzz/corpus/$name" 2>"$scratch/$name.log" \
        || { tail -n 40 "$scratch/$name.log"; echo "fuzz_$name failed; input kept in $scratch/$name/"; exit 1; }
    grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
done
rm -rf "$scratch"
