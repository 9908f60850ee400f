#!/usr/bin/env bash
# Runs every benchmark that has been built and prints its figures: the C++ benchmarks, the page's size and
# first-draw figures, the whole program's start, hand-over, memory and idle figures, and its memory over a
# soak of screenshot reads (HERALD_SOAK_MINUTES, default 5; 60 for the full hour).
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
# The font zoo's screenshots are drawn for the benchmark alone (the default build leaves them out).
if [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ]; then
  cmake --build "$build" --target ocr_zoo_screenshots || echo "bench: the font zoo could not be drawn" >&2
fi
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  scripts/with-test-session.sh "$b"
done
# What each recognition engine keeps alone, beside the figures of both together above.
if [ -x "$build/bench/ocr_memory_bench" ]; then
  for engine in neural tesseract; do
    echo "=== ocr_memory_bench --engine $engine"
    scripts/with-test-session.sh "$build/bench/ocr_memory_bench" --engine "$engine" --reads 10
  done
fi
if [ -f ui/package.json ]; then
  echo "=== page"
  scripts/with-test-session.sh bash -c 'cd ui && npm run --silent bench'
fi
if [ -x scripts/bench-program.sh ]; then
  echo "=== program"
  scripts/bench-program.sh "$build"
fi
if [ -x scripts/bench-soak.sh ]; then
  echo "=== program soak (${HERALD_SOAK_MINUTES:-5} min)"
  scripts/bench-soak.sh "$build"
fi
