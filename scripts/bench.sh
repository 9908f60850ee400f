#!/usr/bin/env bash
# Runs every benchmark that has been built and prints its figures: the C++ benchmarks, the page's size and
# first-draw figures, and the whole program's start, hand-over, memory and idle figures.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  scripts/with-test-session.sh "$b"
done
if [ -f ui/package.json ]; then
  echo "=== page"
  scripts/with-test-session.sh bash -c 'cd ui && npm run --silent bench'
fi
if [ -x scripts/bench-program.sh ]; then
  echo "=== program"
  scripts/bench-program.sh "$build"
fi
