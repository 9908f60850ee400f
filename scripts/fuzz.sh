#!/usr/bin/env bash
# Builds the fuzzing harnesses with clang (libFuzzer, ASan, UBSan) in their own build folder and runs each
# for FUZZ_SECONDS seconds, FUZZ_JOBS of them at a time. Fails when a harness finds anything: its input is
# left in <build>/fuzz-runs/<harness>/ and belongs in fuzz/regressions/<harness>/ once the fault is mended.
#
#   scripts/fuzz.sh [harness...]        (all harnesses when none is named)
#   FUZZ_SECONDS=600 FUZZ_JOBS=3 FUZZ_BUILD=build-fuzz FUZZ_BUILD_JOBS=4
set -uo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < 3 ? cores : 3))}
build_jobs=${FUZZ_BUILD_JOBS:-$cores}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHERALD_FUZZ=ON \
  -DHERALD_SANITIZE=address,undefined -DHERALD_BUILD_TESTS=OFF -DHERALD_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" -j "$build_jobs" --target fuzzers || exit 1

if (($#)); then
  harnesses=("$@")
else
  harnesses=()
  for dir in fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

export UBSAN_OPTIONS=print_stacktrace=1
# One harness: the corpus it grows stays in the build folder between runs; the repository's seeds and
# regression inputs are read as well but never written.
run() {
  local name=$1 work=$build/fuzz-runs/$1
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*
  local seeds=(fuzz/corpus/"$name")
  [ -d fuzz/regressions/"$name" ] && seeds+=(fuzz/regressions/"$name")
  # Inputs stay below 64 KiB: the megabyte regression inputs are cut to that, and mutations stay quick.
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1
  echo $? >"$work/status"
}

for name in "${harnesses[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: no harness named $name"; exit 1; }
  run "$name" &
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
done
wait

failed=0
for name in "${harnesses[@]}"; do
  work=$build/fuzz-runs/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  found=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$(cat "$work/status")" = 0 ] && [ "$found" = 0 ]; then
    echo "fuzz: $name: ${execs:-?} runs in ${seconds}s, nothing found"
  else
    echo "fuzz: $name: FOUND a failing input (see $work/log):"
    grep -E 'ERROR|violated|SUMMARY|Test unit written' "$work/log" | head -5 | sed 's/^/  /'
    failed=$((failed + 1))
  fi
done
((failed == 0))
