#!/usr/bin/env bash
# Builds the caller-cost benchmark and runs it briefly, so that it keeps
# building and running. The full run: scripts/bench.sh without arguments.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bench.sh --smoke
