#!/usr/bin/env bash
# The installed shipping configurations, each the one docs/shipping.md shows.
# rsyslog: ships the demo's log and checks that each line arrives with the
# syslog severity of its level letter. Two
# rsyslogd run unprivileged in a scratch directory, each with a config of its
# own: the shipper, the installed share/vqlog/rsyslog/vqlog.conf with the
# log file and the server filled in, reads the file with imfile and forwards
# each line over TCP; the receiver, on a port of its choosing on the loopback
# address, writes each message's severity, facility and text to a file.
# logrotate: rotates the demo's log twice in one day, and both files stay.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake g++ make rsyslog logrotate
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target vqlog_log vqlog_vq vqlog_demo >/dev/null

work=$(mktemp -d)
daemons=()
stop_daemons() {
    local pid
    for pid in "${daemons[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap 'stop_daemons; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
cmake --install build/release --prefix "$work/prefix" >/dev/null
shipping="$work/prefix/share/vqlog/rsyslog/vqlog.conf"
rotating="$work/prefix/share/vqlog/logrotate/vqlog"

# The text of docs/shipping.md from the line that is $1 up to the end of its
# code block.
doc_block() {
    awk -v first="$1" '$0 == first { on = 1 } on && /^```/ { exit } on' docs/shipping.md
}

echo "-- the documented configurations are the installed ones"
for installed in "$shipping" "$rotating"; do
    [ -f "$installed" ] || { echo "not installed: ${installed#"$work/prefix/"}"; exit 1; }
    if ! diff <(doc_block "$(head -1 "$installed")") "$installed" >"$work/diff.txt"; then
        echo "docs/shipping.md shows ${installed##*/} otherwise (< docs, > installed):"; cat "$work/diff.txt"
        exit 1
    fi
done

# Waits up to 120 s, checking every 0.2 s, for the command given to succeed.
wait_for() {
    local tries=600
    until "$@"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.2
    done
}

# Starts rsyslogd in the foreground with config $1, in the background here.
start_rsyslogd() {
    local name=$1
    mkdir -p "$work/$name"
    rsyslogd -n -f "$work/$name.conf" -i "$work/$name/rsyslogd.pid" >"$work/$name.out" 2>&1 &
    daemons+=($!)
}

# Prints the log of every daemon, for a failure.
show_daemons() {
    local out
    for out in "$work"/*.out; do echo "== ${out##*/}:"; cat "$out"; done
}

echo "-- rsyslog: the receiver"
cat >"$work/receiver.conf" <<CONF
global(workDirectory="$work/receiver")
module(load="imtcp")
template(name="fields" type="string" string="%syslogseverity-text% %syslogfacility-text% %msg:2:\$%\n")
ruleset(name="received") {
    action(type="omfile" file="$work/received.txt" template="fields")
}
input(type="imtcp" address="127.0.0.1" port="0" listenPortFileName="$work/receiver/port"
      ruleset="received")
CONF
start_rsyslogd receiver
wait_for test -s "$work/receiver/port" || { echo "the receiver never listened"; show_daemons; exit 1; }
port=$(cat "$work/receiver/port")

echo "-- rsyslog: the demo's log through the shipper"
mkdir "$work/demo"
(cd "$work/demo" && "$OLDPWD/build/release/examples/demo" >/dev/null)
log="$work/demo/demo.log"
# The installed file, with this run's log file and server in place of its
# examples; each must have been replaced.
sed -e "s|file=\"/var/log/myhost/app.log\"|file=\"$log\"|" \
    -e "s|target=\"logs.example.com\" port=\"514\"|target=\"127.0.0.1\" port=\"$port\"|" \
    "$shipping" >"$work/shipping.conf"
grep -Fq "file=\"$log\"" "$work/shipping.conf" && grep -Fq "port=\"$port\"" "$work/shipping.conf" ||
    { echo "the installed configuration has not the expected file and server lines:"; cat "$shipping"; exit 1; }
{ echo "global(workDirectory=\"$work/shipper\")"; cat "$work/shipping.conf"; } >"$work/shipper.conf"
start_rsyslogd shipper

lines=$(wc -l <"$log")
received_all() { [ -f "$work/received.txt" ] && [ "$(wc -l <"$work/received.txt")" -ge "$lines" ]; }
wait_for received_all || { echo "received within 120 s:"; cat "$work/received.txt" 2>/dev/null; show_daemons; exit 1; }

# Each line of the log with the severity of its letter and imfile's facility.
awk 'BEGIN { split("A crit E err W warning I info D debug V debug", pairs, " ")
             for (i = 1; i < 12; i += 2) severity[pairs[i]] = pairs[i + 1] }
     { print severity[substr($0, 1, 1)] " local0 " $0 }' "$log" >"$work/expected.txt"
for level in crit err warning info debug; do
    grep -q "^$level " "$work/expected.txt" || { echo "the demo's log has no line of severity $level"; exit 1; }
done
if ! diff "$work/expected.txt" "$work/received.txt" >"$work/diff.txt"; then
    echo "the lines arrived otherwise (< expected, > received):"; cat "$work/diff.txt"
    exit 1
fi
stop_daemons
daemons=()
echo "-- rsyslog: $lines lines, each with its level's severity"

echo "-- logrotate: two rotations in one day"
mkdir "$work/rotate"
sed "s|^/var/log/myhost/app.log {|$log {|" "$rotating" >"$work/rotate/vqlog"
grep -Fq "$log {" "$work/rotate/vqlog" || { echo "the installed logrotate file names no log file:"; cat "$rotating"; exit 1; }
rotate() {
    logrotate -s "$work/rotate/state" -f "$work/rotate/vqlog" >"$work/rotate/out.txt" 2>&1 ||
        { echo "logrotate failed:"; cat "$work/rotate/out.txt"; exit 1; }
}
rotate
[ ! -e "$log" ] || { echo "logrotate left the log file in place"; exit 1; }
# The library writes the next log under the name again; the second
# rotation comes in a later second, as any two rotations of a day do.
(cd "$work/demo" && "$OLDPWD/build/release/examples/demo" >/dev/null)
first=$(date +%s)
second_passed() { [ "$(date +%s)" -gt "$first" ]; }
wait_for second_passed
rotate
rotated=("$log"-*)
if [ ${#rotated[@]} -ne 2 ]; then
    echo "two rotations left ${#rotated[@]} files:"; ls -l "$work/demo"; cat "$work/rotate/out.txt"
    exit 1
fi
# The older one is compressed by the second rotation, the newer one not yet.
for file in "${rotated[@]}"; do
    count=$(if [[ $file == *.gz ]]; then zcat "$file"; else cat "$file"; fi | wc -l)
    [ "$count" -eq "$lines" ] || { echo "${file##*/} has $count lines, not $lines"; exit 1; }
done
echo "-- shipping checks passed"
