#!/usr/bin/env bash
# Builds and runs the whole test suite. On a fresh Debian machine, run as
# root, it first installs what is missing. Each stage is a script of its own
# in scripts/stages/, run in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
for stage in scripts/stages/*.sh; do
    echo "== ${stage##*/}"
    bash "$stage"
done
echo "== all stages passed"
