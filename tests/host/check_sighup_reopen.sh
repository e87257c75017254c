#!/usr/bin/env bash
# The SIGHUP example as logrotate's rename mode uses it: the log is renamed
# and the service sent SIGHUP; its next lines go to a new file under the
# name, before the sink's own once-a-second check of the name would have
# seen the rename, and no tick is lost or written twice.
set -euo pipefail
example=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
VQLOG_CONSOLE=off "$example" 40 &
pid=$!
until [ -s sighup.log ]; do sleep 0.05; done
# Just past the start of a clock second, so that the check of the name does
# not come before the reopen.
second=$(date +%s)
while [ "$(date +%s)" = "$second" ]; do sleep 0.02; done
mv sighup.log sighup.log.1
kill -HUP "$pid"
sleep 0.5
if [ "$(date +%s)" = "$((second + 1))" ] && [ ! -s sighup.log ]; then
    echo "no new file half a second after the SIGHUP"; exit 1
fi
wait "$pid"
ticks=$(cat sighup.log.1 sighup.log | sed -n 's/.* tick \([0-9]*\)$/\1/p' | tr '\n' ' ')
expected=$(seq 0 39 | tr '\n' ' ')
[ "$ticks" = "$expected" ] || { echo "ticks: $ticks"; exit 1; }
[ -s sighup.log ] && [ -s sighup.log.1 ] || { echo "the lines are not in both files"; exit 1; }
echo "ticks before the rename: $(grep -c tick sighup.log.1), after: $(grep -c tick sighup.log)"
