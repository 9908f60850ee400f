#!/usr/bin/env bash
# Runs every benchmark that has been built and prints its figures.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  scripts/with-test-session.sh "$b"
done
