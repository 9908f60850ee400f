#!/usr/bin/env bash
# The program's memory as a user lives with it: paired, started --minimized, both text-recognition engines
# loaded, hidden in the tray, while the game drops an achievement or bestiary screenshot into the watched
# folder every few seconds or minutes. Prints one line per minute: the PSS of the program and its WebKit
# processes between reads (taken just before the next screenshot is dropped, when the last read has long been
# given back, so that memory that the system folds back into the process after a read counts too) and its
# growth since the first minute's figure; the program's own PSS, USS and heap (its [heap] and anonymous
# mappings, from smaps); its thread count; the highest PSS seen while a screenshot was read; the median CPU
# time of the program's process per read (user and system time of all its threads, from /proc/PID/stat,
# between the moment the screenshot is dropped and the moment its read is logged, so the idle CPU of that
# span is in it too; the idle CPU per second between reads is printed at the end to weigh that); and the
# WebKit processes. Goals: at most 100 MB between reads, flat within 5 MB over an hour; at most 300 MB while
# one is read.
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
# User and system time of every thread of the process, in clock ticks (fields 14 and 15 of its stat line).
cpu_ticks_of() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
ticks_per_second=$(getconf CLK_TCK)
ticks_ms() { echo $(( $1 * 1000 / ticks_per_second )); }
median() { (($#)) || { echo -; return; }; printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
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

# One line per minute that has passed. The figure between reads is the last one taken before a drop in that
# minute; the read peak and the CPU are those of the reads since the last line.
minute_lines() {
  while (( $(now_ms) - start >= next_minute * 60000 )) || (( $(now_ms) >= end && next_minute <= minutes )); do
    local growth=-
    if [[ -n "$between" ]]; then
      [[ -z "$first_between" ]] && first_between=$between
      growth=$(printf '%+d' $((between - first_between)))
    fi
    printf '%-4s %-6s %-8s %-7s %-8s %-8s %-8s %-5s %-10s %-9s%s\n' "$next_minute" "$reads" "${between:--}" "$growth" \
      "$(pss_of "$pid")" "$(uss_of "$pid")" "$(heap_of "$pid")" "$(threads_of "$pid")" "$read_peak" \
      "$(median "${minute_cpu[@]}")" "$(webkit_line)"
    read_peak=0
    minute_cpu=()
    next_minute=$((next_minute + 1))
  done
}

start=$(now_ms)
end=$((start + minutes * 60000))
next_minute=1
read_peak=0 read_max_ms=0 reads=0 failed=0 index=0
between= first_between=
cpu_per_read=() minute_cpu=()
idle_ticks=0 idle_ms=0
printf '%-4s %-6s %-8s %-7s %-8s %-8s %-8s %-5s %-10s %-9s %s\n' min reads "between" growth "prog MB" "prog USS" \
  "heap MB" thr "read peak" "CPU/read" "WebKit processes (PSS)"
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
  between=$(total_pss)
  ticks_before=$(cpu_ticks_of "$pid")
  if [[ -n "${gap_ticks:-}" ]]; then
    idle_ticks=$((idle_ticks + ticks_before - gap_ticks))
    idle_ms=$((idle_ms + drop - gap_start))
  fi
  cp "$src" "$work/shots/$name"
  # While the screenshot settles and is read, the highest PSS over the program and WebKit's processes.
  while (( $(reads_done) == before )); do
    t=$(total_pss); ((t > read_peak)) && read_peak=$t
    (( $(now_ms) - drop > 120000 )) && { failed=$((failed + 1)); break; }
    sleep 0.1
  done
  ticks_after=$(cpu_ticks_of "$pid")
  gap_ticks=$ticks_after gap_start=$(now_ms)
  cpu_ms=$(ticks_ms $((ticks_after - ticks_before)))
  cpu_per_read+=("$cpu_ms")
  minute_cpu+=("$cpu_ms")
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
echo "CPU of the program per read (ms, drop to logged): median $(median "${cpu_per_read[@]}") over $reads reads; idle between reads: $(( idle_ms > 0 ? idle_ticks * 1000 * 1000 / ticks_per_second / idle_ms : 0 )) ms of CPU per second"
echo "between reads: first minute ${first_between:--} MB, last ${between:--} MB"
echo "goals: at most 100 MB between reads, flat within 5 MB over the hour; at most 300 MB while a screenshot is read"
