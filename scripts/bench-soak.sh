#!/usr/bin/env bash
# The program's memory as a user lives with it: paired, started --minimized, both text-recognition engines
# loaded, hidden in the tray, while the game drops an achievement or bestiary screenshot into the watched
# folder every few seconds or minutes. Prints one line per minute: PSS of the program and of each WebKit
# process, the program's heap (its [heap] and anonymous mappings, from smaps), its thread count, and the
# highest PSS seen while a screenshot was read. Goals: at most 150 MB PSS over the program and WebKit's
# processes between reads, flat over an hour; at most 300 MB while one is read.
#
# Usage: scripts/bench-soak.sh [BUILD_DIR]   (runs itself inside a private test session)
#   HERALD_SOAK_MINUTES   how long the soak runs (default 5; 60 for the full hour)
#   HERALD_SOAK_INTERVAL  seconds between two screenshots (default 20)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${HERALD_IN_TEST_SESSION:-}" != 1 ]]; then
  exec "$here/scripts/with-test-session.sh" "$0" "$build"
fi
minutes=${HERALD_SOAK_MINUTES:-5}
interval=${HERALD_SOAK_INTERVAL:-20}
program="$build/desktop/emberlane-herald"
service="$build/tools/dev-service/emberlane-dev-service"
probe="$build/desktop/herald-probe"
shots_src="$build/ocr-game-screenshots"
for exe in "$program" "$service" "$probe"; do
  [[ -x "$exe" ]] || { echo "bench-soak: $exe is not built"; exit 1; }
done

# The game-like screenshots that hold a name to read: achievement and bestiary positives of 720p to 1440p.
mapfile -t shots < <(
  for manifest in "$shots_src"/*/manifest.tsv; do
    awk -F'\t' -v dir="$(dirname "$manifest")" '
      /^#/ { next }
      $5 == "positive" && ($2 == "ACHIEVEMENT" || $2 ~ /^BESTIARY_/) {
        split($6, r, "x"); if (r[2] >= 720 && r[2] <= 1440) print dir "/" $1 "\t" $2
      }' "$manifest"
  done)
((${#shots[@]})) || { echo "bench-soak: no game-like screenshots in $shots_src"; exit 1; }

work=$(mktemp -d /tmp/herald-soak.XXXXXX)
port=$((20000 + RANDOM % 20000))
url="http://127.0.0.1:$port"
"$service" --port "$port" --token soak-token >"$work/service.log" 2>&1 &
service_pid=$!
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do grep -q listening "$work/service.log" 2>/dev/null && break; sleep 0.1; done

export EMBERLANE_SERVER_URL="$url"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/app.emberlane.herald" "$work/shots" && chmod 700 "$XDG_RUNTIME_DIR"
printf '{"screenshotsDir": "%s", "backfillOffered": true}' "$work/shots" >"$XDG_DATA_HOME/app.emberlane.herald/settings.json"
"$probe" store-token "$url" soak-token || echo "could not store the device token"

source "$here/scripts/program-processes.sh"
pss_of() { awk '/^Pss:/ {print int($2 / 1024); exit}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# Everything the allocator hands out lies in [heap] or in anonymous mappings (arenas, large blocks, stacks).
heap_of() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { anon = (NF == 5 || $6 == "[heap]") } anon && /^Pss:/ { kb += $2 }
       END { print int(kb / 1024) }' "/proc/$1/smaps" 2>/dev/null
}
# What only this process maps: its PSS less its shares of the pages that other processes map too. It reads
# lower as well while another program maps the same libraries (Tesseract, OpenCV), since those pages are then
# shared; take final figures when nothing else of this kind runs.
uss_of() { awk '/^Private_(Clean|Dirty):/ {kb += $2} END {print int(kb / 1024)}' "/proc/$1/smaps_rollup" 2>/dev/null; }
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
total_pss() {
  local total=0
  for p in $(tree "$pid"); do total=$((total + $(pss_of "$p"))); done
  echo "$total"
}
webkit_line() {
  local out=""
  for p in $(tree "$pid"); do
    [[ $p == "$pid" ]] && continue
    out+=" $(cat "/proc/$p/comm" 2>/dev/null) $(pss_of "$p") MB;"
  done
  echo "${out:- none;}"
}
reads_done() { grep -cE '\] [^ ].* (ACHIEVEMENT|BESTIARY_UNLOCKED|BESTIARY_COMPLETED) (None|Some)' "$work/program.log"; }

"$program" --minimized >"$work/program.log" 2>&1 &
pid=$!
# The page is let go 5 s after the hidden window was built, and what it held on this side 2 s later; on a
# busy machine loading the page first takes a few seconds more.
sleep 20
kill -0 "$pid" 2>/dev/null || { echo "bench-soak: the program ended at start"; cat "$work/program.log"; exit 1; }
echo "screenshots: ${#shots[@]} game-like achievement and bestiary positives of 720p to 1440p, one every ${interval} s for ${minutes} min"
echo "before the first read (20 s hidden): total $(total_pss) MB; program $(pss_of "$pid") MB (USS $(uss_of "$pid") MB), heap $(heap_of "$pid") MB, threads $(threads_of "$pid");$(webkit_line)"

# One line per minute that has passed, taken between reads; the read peak is that of the reads since the last line.
minute_lines() {
  while (( $(now_ms) - start >= next_minute * 60000 )) || (( $(now_ms) >= end && next_minute <= minutes )); do
    printf '%-4s %-6s %-9s %-8s %-8s %-8s %-5s %-10s%s\n' "$next_minute" "$reads" "$(total_pss)" "$(pss_of "$pid")" \
      "$(uss_of "$pid")" "$(heap_of "$pid")" "$(threads_of "$pid")" "$read_peak" "$(webkit_line)"
    read_peak=0
    next_minute=$((next_minute + 1))
  done
}

start=$(now_ms)
end=$((start + minutes * 60000))
next_minute=1
read_peak=0 read_max_ms=0 reads=0 failed=0 index=0
printf '%-4s %-6s %-9s %-8s %-8s %-8s %-5s %-10s %s\n' min reads "total MB" "prog MB" "prog USS" "heap MB" thr "read peak" "WebKit processes (PSS)"
while (( $(now_ms) < end )); do
  drop=$(now_ms)
  IFS=$'\t' read -r src kind <<<"${shots[$((index % ${#shots[@]}))]}"
  index=$((index + 1))
  case $kind in
    ACHIEVEMENT) word=Achievement ;;
    BESTIARY_UNLOCKED) word=BestiaryEntryUnlocked ;;
    *) word=BestiaryEntryCompleted ;;
  esac
  # A new file under a game file name, written in place as the client writes it.
  name="$(date -d "@$((drop / 1000))" +%Y-%m-%d_%H%M%S)$(printf '%03d' $((drop % 1000)))_Knight Foo_${word}.png"
  before=$(reads_done)
  cp "$src" "$work/shots/$name"
  # While the screenshot settles and is read, the highest PSS over the program and WebKit's processes.
  while (( $(reads_done) == before )); do
    t=$(total_pss); ((t > read_peak)) && read_peak=$t
    (( $(now_ms) - drop > 120000 )) && { failed=$((failed + 1)); break; }
    sleep 0.1
  done
  took=$(( $(now_ms) - drop ))
  ((took > read_max_ms)) && read_max_ms=$took
  reads=$((reads + 1))
  rm -f "$work/shots/$name"
  minute_lines
  wait_until=$((drop + interval * 1000))
  while (( $(now_ms) < wait_until && $(now_ms) < end )); do sleep 0.2; minute_lines; done
done
minute_lines
kill -0 "$pid" 2>/dev/null || { echo "bench-soak: the program ended during the soak"; tail -20 "$work/program.log"; exit 1; }
echo "reads: $reads ($failed not logged within 120 s); slowest from drop to logged: ${read_max_ms} ms"
echo "names read: $(grep -cE ' (ACHIEVEMENT|BESTIARY_UNLOCKED|BESTIARY_COMPLETED) Some' "$work/program.log") of $reads"
echo "goals: at most 150 MB total between reads, flat over the hour; at most 300 MB while a screenshot is read"
