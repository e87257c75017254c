#!/usr/bin/env bash
# Runs the UTF-8 name test of the Windows build in a fresh directory and
# looks at the names it left from the Linux side: they must be the UTF-8
# bytes of the Cyrillic name, not the ANSI reading of them.
# check_utf8_names.sh <wine runner> <test program>
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$1" wine "$2" --gtest_filter=FileSinkWin32.Utf8NameIsCreatedAndRotated
for name in 'журнал.log' 'журнал.log.0'; do
    [[ -f "$name" ]] || { echo "missing on Linux: $name"; ls -A; exit 1; }
done
[[ $(ls -A | wc -l) -eq 2 ]] || { echo "other files:"; ls -A; exit 1; }
echo "names as seen from Linux: $(ls -A | tr '\n' ' ')"
