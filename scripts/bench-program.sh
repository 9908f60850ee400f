#!/usr/bin/env bash
# Prints the program's own figures: start to the main window drawn, a second launch's hand-over time, the
# memory of the program with its main window hidden in the tray (PSS of the program and WebKit's processes
# together; goal at most 150 MB), its idle CPU while hidden, the time to show the window from there, and the
# memory once the window has been shown and hidden again. Beside each PSS figure stands the USS, the pages
# that no other process maps. PSS gives the program a share of every library page that other processes map
# too, USS none of them, so both read lower while another program on the machine maps the same libraries
# (an OCR benchmark maps Tesseract and OpenCV, for example): take figures when nothing else of this kind runs.
#
# Usage: scripts/bench-program.sh [BUILD_DIR]   (runs itself inside a private test session)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${HERALD_IN_TEST_SESSION:-}" != 1 ]]; then
  exec "$here/scripts/with-test-session.sh" "$0" "$build"
fi
program="$build/desktop/emberlane-herald"
service="$build/tools/dev-service/emberlane-dev-service"
probe="$build/desktop/herald-probe"
for exe in "$program" "$service" "$probe"; do
  [[ -x "$exe" ]] || { echo "bench-program: $exe is not built"; exit 1; }
done
work=$(mktemp -d /tmp/herald-bench.XXXXXX)
port=$((20000 + RANDOM % 20000))
url="http://127.0.0.1:$port"
"$service" --port "$port" --token bench-token >"$work/service.log" 2>&1 &
service_pid=$!
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do grep -q listening "$work/service.log" 2>/dev/null && break; sleep 0.1; done
export EMBERLANE_SERVER_URL="$url"
mkdir -p "$work/shots"

source "$here/scripts/program-processes.sh"
pss_kb() {
  local total=0
  for p in $(tree "$1"); do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
uss_kb() {
  local total=0
  for p in $(tree "$1"); do
    local kb
    kb=$(awk '/^Private_(Clean|Dirty):/ {kb += $2} END {print kb}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
memory() { echo "PSS $(( $(pss_kb "$1") / 1024 )) MB, USS $(( $(uss_kb "$1") / 1024 )) MB"; }
cpu_ticks() {
  local total=0
  for p in $(tree "$1"); do
    local fields
    fields=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    set -- $fields
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

# Waits until a viewable window of that title exists and its content is drawn (not one flat colour).
wait_drawn() {
  local deadline=$(( $(now_ms) + 30000 ))
  while (( $(now_ms) < deadline )); do
    local id
    id=$(xwininfo -root -children 2>/dev/null | awk '/"Emberlane Herald"/ && /440x660/ {print $1; exit}')
    if [[ -n "$id" ]] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
      local sd
      sd=$(import -window "$id" -format '%[fx:standard_deviation]' info: 2>/dev/null)
      [[ -n "$sd" && "$sd" != 0 ]] && return 0
    fi
    sleep 0.05
  done
  return 1
}

echo "=== program start to main window drawn (unpaired: the window shows the pairing code)"
starts=()
for run in 1 2 3; do
  export HOME="$work/home-$run" XDG_DATA_HOME="$work/home-$run/data" XDG_CONFIG_HOME="$work/home-$run/config" \
    XDG_STATE_HOME="$work/home-$run/state" XDG_RUNTIME_DIR="$work/home-$run/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  t0=$(now_ms)
  "$program" >"$work/run-$run.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if wait_drawn; then
    starts+=($(( $(now_ms) - t0 )))
    echo "start run $run: ${starts[-1]} ms"
  else
    echo "start run $run: the window was not drawn within 30 s"
  fi
  if [[ $run == 3 ]]; then
    echo "=== second launch hand-over"
    for again in 1 2 3; do
      t0=$(now_ms)
      "$program" --minimized >/dev/null 2>&1
      rc=$?
      echo "second launch $again: $(( $(now_ms) - t0 )) ms, exit code $rc"
    done
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
done
if ((${#starts[@]})); then
  sorted=($(printf '%s\n' "${starts[@]}" | sort -n))
  echo "start to drawn: median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over ${#sorted[@]} runs"
fi

echo "=== memory and idle CPU with the main window hidden in the tray (paired, started --minimized)"
export HOME="$work/home-tray" XDG_DATA_HOME="$work/home-tray/data" XDG_CONFIG_HOME="$work/home-tray/config" \
  XDG_STATE_HOME="$work/home-tray/state" XDG_RUNTIME_DIR="$work/home-tray/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/app.emberlane.herald" && chmod 700 "$XDG_RUNTIME_DIR"
printf '{"screenshotsDir": "%s", "backfillOffered": true}' "$work/shots" >"$XDG_DATA_HOME/app.emberlane.herald/settings.json"
"$probe" store-token "$url" bench-token || echo "could not store the device token"
"$program" --minimized >"$work/tray.log" 2>&1 &
pid=$!
pids+=("$pid")
sleep 10
echo "processes: $(tree "$pid" | wc -w) ($(for p in $(tree "$pid"); do cat /proc/$p/comm 2>/dev/null; done | tr '\n' ' '))"
echo "hidden after 10 s: $(memory "$pid") (goal: at most 150 MB PSS)"
hz=$(getconf CLK_TCK)
c0=$(cpu_ticks "$pid"); t0=$(now_ms)
sleep 30
c1=$(cpu_ticks "$pid"); t1=$(now_ms)
awk -v c=$((c1 - c0)) -v hz="$hz" -v ms=$((t1 - t0)) 'BEGIN { printf "idle CPU hidden: %.2f%% of one core over %.0f s (%d ticks)\n", 100 * c / hz / (ms / 1000), ms / 1000, c }'
echo "hidden after 40 s: $(memory "$pid")"

echo "=== showing the hidden window (a window started hidden has built no page yet)"
t0=$(now_ms)
"$program" >/dev/null 2>&1
if wait_drawn; then
  echo "second launch to main window drawn: $(( $(now_ms) - t0 )) ms"
else
  echo "second launch: the window was not drawn within 30 s"
fi
echo "shown: $(memory "$pid")"
echo "=== hidden again (the page and its processes go 5 s after the window is hidden; WebKit stays loaded)"
"$probe" close-window "Emberlane Herald" || echo "could not close the window"
sleep 10
echo "processes: $(tree "$pid" | wc -w)"
echo "hidden again after 10 s: $(memory "$pid")"
