#!/usr/bin/env bash
# Runs one case of the Microsoft-ABI programs under Wine, in a fresh
# directory, and checks what it leaves:
#   run_case.sh CASE BIN WORK
# BIN holds what build.sh built. The log file must hold exactly the lines
# that expected_lines gives, byte for byte once each line's time and thread
# stamp is masked, each thread's lines in the order it logged them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run.sh"
case_name=$1
bin=$(cd "$2" && pwd)
work=$3/$case_name
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
    echo "FAIL: $1" >&2
    exit 1
}

# Runs a program under Wine with a time limit: its exit code, or 124 when
# the process had not ended in time.
run() {
    local status=0
    timeout -k 5 "$1" "$wine_run" wine "${@:2}" >stdout.bin 2>stderr.txt || status=$?
    cat stderr.txt >&2
    return $status
}

log=msvc.log

# The log file with each line's stamp replaced by "STAMP".
masked_log() {
    sed -E 's/^([AEWIDV])\[[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} tid:[0-9]+\] /\1[STAMP] /' "$log"
}

# Compares the log file with the expected lines, given as expected_lines'
# arguments; $1 is the number of threads whose lines carry "t<n> ".
check_log() {
    local threads=$1 t
    shift
    "$bin/expected_lines" "$@" >expected.txt
    [ -f "$log" ] || fail "no log file $log; the directory holds: $(ls)"
    masked_log >masked.txt
    [ -z "$(tail -c 1 "$log")" ] || fail "the log file does not end with a line feed"
    if ! diff <(sort expected.txt) <(sort masked.txt) >diff.txt; then
        echo "expected (<) and logged (>) lines differ:" >&2
        head -n 60 diff.txt >&2
        fail "$(grep -c '^<' diff.txt || true) expected lines missing or different, $(grep -c '^>' diff.txt || true) lines not expected"
    fi
    for ((t = 0; t < threads; t++)); do
        diff <(grep -F " msvc  t$t " expected.txt) <(grep -F " msvc  t$t " masked.txt) >/dev/null ||
            fail "the lines of thread $t are out of order"
    done
}

case $case_name in
conversions | long_double | wide)
    # The table of conversions from four threads, the error record and a
    # second start-up. The console gets the same lines, each line feed as
    # CR LF: the C runtime's standard output is in text mode.
    run 60 "$bin/msvc_host.exe" "$case_name" || fail "msvc_host.exe ended with $?"
    check_log 4 "$case_name"
    sed 's/$/\r/' "$log" | cmp - stdout.bin || fail "standard output is not the log file's lines with CR LF"
    ;;
utf8_name)
    # The log file name is UTF-8 and the file gets that name.
    log=$("$bin/expected_lines" utf8_name)
    run 60 "$bin/msvc_host.exe" utf8_name || fail "msvc_host.exe ended with $?"
    check_log 1 burst 1
    ;;
exit_without_wait)
    # Four threads log a burst and the host ends without waiting: every
    # queued line must be in the file.
    run 60 "$bin/msvc_host.exe" exit_without_wait || fail "msvc_host.exe ended with $?"
    check_log 4 burst 4
    ;;
wait_in_plugin_detach)
    # A plugin DLL waits for the queue in its process detach, after the
    # system has ended the writer thread: the process must still end.
    status=0
    run 30 "$bin/msvc_host.exe" wait_in_plugin_detach || status=$?
    [ $status -ne 124 ] || fail "the process did not end within 30 s"
    [ $status -eq 0 ] || fail "msvc_host.exe ended with $status"
    ;;
freelibrary_after_burst)
    # The library is freed while its writer still has a burst to write; the
    # host carries on, loads it again and logs a second burst.
    run 60 "$bin/msvc_unload.exe" || fail "msvc_unload.exe ended with $?"
    check_log 2 burst 2
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "$case_name: passed"
