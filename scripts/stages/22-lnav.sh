#!/usr/bin/env bash
# Reads logs through the installed lnav format, headlessly: the demo's log,
# whose fields are taken from each line's own text, and tests/lnav's edge
# cases, whose fields are written out in tests/lnav/edge_cases.csv. Every
# line must be one record of the format with its level, tag, stamps, source
# position, message and year.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake g++ make lnav
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_log vqlog_vq vqlog_demo >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build/release --prefix "$work/prefix" >/dev/null
format="$work/prefix/share/vqlog/lnav/vqlog.json"
[ -f "$format" ] || { echo "no lnav format installed at share/vqlog/lnav/vqlog.json"; exit 1; }

# lnav keeps installed formats and its state under HOME.
export HOME="$work/home"
mkdir -p "$HOME"
lnav -i "$format" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; exit 1; }

# Writes the records that lnav reads from log file $1 as CSV to file $2.
# lnav fails on a format whose samples do not match; any message from it
# fails the check.
lnav_records() {
    if ! lnav -n -c ";SELECT log_line, log_level, coalesce(tag, '') AS tag, coalesce(pid, '') AS pid,
                 coalesce(tid, '') AS tid, coalesce(file, '') AS file,
                 coalesce(function, '') AS function, coalesce(line, '') AS line, log_time, log_body
                 FROM vqlog_log" -c ':write-csv-to -' "$1" >"$2" 2>"$work/lnav-errors.txt" ||
            [ -s "$work/lnav-errors.txt" ]; then
        echo "lnav failed on $1:"; cat "$work/lnav-errors.txt" "$2"
        exit 1
    fi
}

compare_records() {
    local name=$1 expected=$2 actual=$3
    if ! diff "$expected" "$actual" >"$work/diff.txt"; then
        echo "lnav reads $name otherwise (< expected, > lnav):"; cat "$work/diff.txt"
        exit 1
    fi
}

echo "-- lnav on the demo's log"
mkdir "$work/demo"
(cd "$work/demo" && "$OLDPWD/build/release/examples/demo" >/dev/null)
log="$work/demo/demo.log"
lnav_records "$log" "$work/demo.csv"
# The same fields cut out of each line: level letter, the stamps in the
# brackets, the tag up to its blanks, the position group in parentheses.
# The year is the one of the file's modification time.
awk -v year="$(date -r "$log" +%Y)" '
BEGIN {
    split("A fatal E error W warning I info D debug V trace", pairs, " ")
    for (i = 1; i < 12; i += 2) level[pairs[i]] = pairs[i + 1]
    print "log_line,log_level,tag,pid,tid,file,function,line,log_time,log_body"
}
function csv(text) {
    if (text !~ /[,"]/) return text
    gsub(/"/, "\"\"", text)
    return "\"" text "\""
}
{
    stamps = substr($0, 3, index($0, "]") - 3)
    pid = tid = file = func = line = ""
    n = split(stamps, part, " ")
    for (i = 3; i <= n; i++) {
        if (part[i] ~ /^pid:/) pid = substr(part[i], 5)
        if (part[i] ~ /^tid:/) tid = substr(part[i], 5)
    }
    rest = substr($0, index($0, "]") + 2)
    tag = substr(rest, 1, index(rest, " ") - 1)
    body = substr(rest, length(tag) + 1)
    sub(/^ +/, "", body)
    if (substr(body, 1, 1) == "(" && $0 ~ /^[AEDV]/) {
        position = substr(body, 2, index(body, ")") - 2)
        body = substr(body, index(body, ")") + 1)
        line = position; sub(/.*[: ]/, "", line)
        file = position; sub(/[: ][^: ]*$/, "", file)
        if (file ~ / /) { func = file; sub(/.* /, "", func); sub(/ [^ ]*$/, "", file) }
    }
    print NR - 1 "," level[substr($0, 1, 1)] "," tag "," pid "," tid "," file "," func "," line "," \
        year "-" part[1] " " part[2] "," csv(body)
}' "$log" >"$work/demo-expected.csv"
[ "$(wc -l <"$log")" -eq 25 ] || { echo "the demo's log has not 25 lines:"; cat "$log"; exit 1; }
compare_records "the demo's log" "$work/demo-expected.csv" "$work/demo.csv"

echo "-- lnav on the edge cases"
# Modified early in the year: the first line, of 31 December, belongs to the
# year before.
cp tests/lnav/edge_cases.txt "$work/edge_cases.log"
touch -d '2025-01-02 03:04:06' "$work/edge_cases.log"
lnav_records "$work/edge_cases.log" "$work/edge_cases.csv"
compare_records "tests/lnav/edge_cases.txt" tests/lnav/edge_cases.csv "$work/edge_cases.csv"
echo "-- lnav checks passed"
