#!/usr/bin/env bash
# Runs a preset's tests again and again, optionally pinned to a few cores and
# beside a parallel build, and reports each test's failures out of the runs.
# A tool for finding tests that depend on timing; not part of the test
# command.
#
#   scripts/soak.sh [--preset tsan] [--cores 0,1] [--repeat 20] [--load]
#                   [--jobs N] [CTEST-SELECTION...]
#
#   --preset   the configure, build and test preset (default tsan)
#   --cores    run the tests (and the load) with taskset on these cores
#   --repeat   how many runs (default 20)
#   --load     build the release preset with -j8, over and over, in a scratch
#              copy of the sources while the tests run
#   --jobs     tests at once (default: as the sanitizer stage, at most 4 and
#              no more than the cores)
#   CTEST-SELECTION  ctest's own arguments, e.g. -R 'HostThreads|Fork'; by
#              default every test but the long single-threaded ring model
#
# Each run's output is kept in a scratch directory, named at the end, with
# the failing tests' output. Exits with 1 when any test failed in any run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

preset=tsan
cores=
repeat=20
load=0
jobs=
selection=()
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --cores) cores=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --load) load=1; shift ;;
        --jobs) jobs=$2; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) selection+=("$1"); shift ;;
    esac
done
[ ${#selection[@]} -gt 0 ] || selection=(-E '^RingModel\.')

pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
if [ -z "$jobs" ]; then
    available=$("${pin[@]}" nproc)
    jobs=$(( available < 4 ? available : 4 ))
fi

# The sanitizer options of the test command's own stage.
eval "$(grep -E '^export [A-Z]+SAN_OPTIONS=' scripts/stages/30-sanitizers.sh)"

scratch=$(mktemp -d "/tmp/soak-$preset-XXXXXX")
load_pid=

stop_load() {
    if [ -n "$load_pid" ]; then
        kill -- "-$load_pid" 2>/dev/null || true
        wait "$load_pid" 2>/dev/null || true
        load_pid=
        rm -rf "$scratch/load-src"
    fi
}
trap stop_load EXIT

# A build of another preset in a copy of the sources, restarted from clean
# whenever it ends, in a process group of its own so that it stops whole.
start_load() {
    local copy=$scratch/load-src
    mkdir -p "$copy"
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
    setsid "${pin[@]}" bash -c '
        cd "$1"
        while :; do
            rm -rf build/release
            cmake --preset release >/dev/null 2>&1 && cmake --build --preset release -j 8 >/dev/null 2>&1
        done' load "$copy" &
    load_pid=$!
}

echo "soak: preset $preset, $repeat runs, $jobs tests at once${cores:+, cores $cores}$([ $load = 1 ] && echo ', beside a -j8 build')"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 4 >/dev/null
[ $load = 0 ] || start_load

declare -A failures=()
total=0
start=$SECONDS
for run in $(seq 1 "$repeat"); do
    log=$scratch/run-$run.log
    run_start=$SECONDS
    "${pin[@]}" ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure \
        "${selection[@]}" >"$log" 2>&1 || true
    # ctest lists the failed tests as "<tab> 162 - Suite.Name (Failed)".
    failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^\s*[0-9]* - \(.*\) (.*)$/\1/p')
    count=$(grep -cE '^\s*[0-9]+/[0-9]+ Test' "$log" || true)
    total=$count
    for name in $failed; do failures[$name]=$(( ${failures[$name]:-0} + 1 )); done
    echo "run $run: $count tests, $(echo -n "$failed" | grep -c . || true) failed, $(( SECONDS - run_start )) s"
done
stop_load

echo "soak: $repeat runs of $total tests in $(( SECONDS - start )) s; output in $scratch"
if [ ${#failures[@]} -eq 0 ]; then
    echo "no test failed"
    exit 0
fi
for name in "${!failures[@]}"; do echo "${failures[$name]}/$repeat $name"; done | sort -rn
exit 1
