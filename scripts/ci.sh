#!/usr/bin/env bash
# Builds and runs every suite: C++ tests (plain and under ASan+UBSan), the page's unit and browser tests,
# and the end-to-end tests of the real program. Every step runs; the failures are counted at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failures=0
failed_steps=()
steps=0
logs=$(mktemp -d /tmp/herald-ci.XXXXXX)
trap 'rm -rf "$logs"' EXIT
step() {
  local name=$1 log
  shift
  steps=$((steps + 1))
  log="$logs/$steps.log"
  echo "=== $name"
  # Each step's output is kept as well, so that a failure can be shown again at the very end, where whoever
  # reads only the last lines of a long run still sees what failed.
  if "$@" 2>&1 | tee "$log"; then
    echo "=== $name: ok"
  else
    echo "=== $name: FAILED"
    failures=$((failures + 1))
    failed_steps+=("$name|$log")
  fi
}

ui_build() { [ ! -f ui/package.json ] || (cd ui && npm run build); }
ui_unit() { [ ! -f ui/package.json ] || (cd ui && npm test); }
# The page tests run in the private session too, whose network has only loopback.
ui_pages() { [ ! -f ui/package.json ] || scripts/with-test-session.sh bash -c 'cd ui && npm run test:pages'; }

cxx() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$jobs" &&
    scripts/with-test-session.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE 'e2e|installed'
}
# Runs the tests of one label, each in a session of its own; the extra arguments are set in its environment.
sessions() {
  local dir=$1 label=$2 names name failed=0
  shift 2
  names=$(ctest --test-dir "$dir" -N -L "$label" | sed -n 's/^ *Test *#[0-9]*: //p')
  [ -n "$names" ] || return 0
  # Each case gets a session of its own (X server, bus, keyring, HOME), so a window or process that one case
  # leaves behind can never be counted by the next. Real windows under Xvfb also depend on timing that a
  # loaded machine can stretch: a case that fails gets one more run, and one that fails twice fails the step.
  while read -r name; do
    env "$@" scripts/with-test-session.sh ctest --test-dir "$dir" --output-on-failure -R "^${name}\$" \
      --repeat until-pass:2 || failed=1
  done <<<"$names"
  return "$failed"
}
e2e() { sessions build-test e2e; }

# The program as users get it: build/ is the user build (no automation, no test-only environment), installed
# into a temporary prefix and then moved, so nothing can depend on where it was built or installed. A test
# build is installed beside it for the checks that need WebDriver.
installed() {
  local root rc=0
  root=$(mktemp -d /tmp/herald-installed.XXXXXX)
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHERALD_TEST_BUILD=OFF &&
    cmake --build build -j "$jobs" --target emberlane-herald &&
    cmake --install build --prefix "$root/staged" >/dev/null && mv "$root/staged" "$root/user" &&
    cmake --install build-test --prefix "$root/test" >/dev/null &&
    desktop-file-validate "$root/user/share/applications/app.emberlane.herald.desktop" &&
    sessions build-test installed HERALD_E2E_INSTALLED_USER="$root/user" HERALD_E2E_INSTALLED_TEST="$root/test" ||
    rc=1
  rm -rf "$root"
  return "$rc"
}

step "page build" ui_build
step "page unit tests" ui_unit
step "C++ tests" cxx build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHERALD_TEST_BUILD=ON
step "C++ tests under ASan+UBSan" cxx build-asan -DCMAKE_BUILD_TYPE=Debug -DHERALD_SANITIZE=address,undefined \
  -DHERALD_TEST_BUILD=OFF -DHERALD_BUILD_BENCH=OFF
# Every reader of outside input under libFuzzer for 20 s each, three at a time.
step "fuzzing" env FUZZ_SECONDS=20 bash scripts/fuzz.sh
step "page tests in Chromium" ui_pages
step "end-to-end tests" e2e
step "installed program" installed

if ((failures)); then
  for entry in "${failed_steps[@]}"; do
    echo "=== what failed in ${entry%%|*}:"
    grep -E 'FAILED|Failed|failed|Error|error:|\*\*\*|Timeout' "${entry#*|}" | grep -v 'Failed to set fd limit' | tail -n 40
  done
  echo "ci: $failures step(s) failed: $(printf '%s; ' "${failed_steps[@]%%|*}")"
  exit 1
fi
echo "ci: every step passed"
