#!/usr/bin/env bash
# Runs Emberlane Herald against the loopback stand-in of the service, with a sample screenshots folder, so
# that pairing, events arriving and a copied hunt report can be seen end to end on one machine.
#
# Usage: scripts/demo.sh BUILD_DIR        (needs a display; `make demo` builds first)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
program="$build/desktop/emberlane-herald"
service="$build/tools/dev-service/emberlane-dev-service"
for exe in "$program" "$service"; do
  [[ -x "$exe" ]] || { echo "demo: $exe is not built (run make demo)"; exit 1; }
done

demo=${HERALD_DEMO_DIR:-/tmp/emberlane-demo}
mkdir -p "$demo/screenshots" "$demo/data/app.emberlane.herald"
port=${HERALD_DEMO_PORT:-17893}
url="http://127.0.0.1:$port"

"$service" --port "$port" >"$demo/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q listening "$demo/service.log" 2>/dev/null && break
  sleep 0.1
done

# The demo keeps its settings apart from a real installation's: its own data folder, the sample folder.
settings="$demo/data/app.emberlane.herald/settings.json"
if [[ ! -f "$settings" ]]; then
  printf '{"screenshotsDir": "%s"}\n' "$demo/screenshots" >"$settings"
fi

# Two older screenshots, so that the one-time import question has something to offer.
sample() {
  local name="$demo/screenshots/$1"
  [[ -f "$name" ]] && return
  if command -v convert >/dev/null; then convert -size 32x32 xc:'#0d0e10' "png:$name"; else printf '\x89PNG\r\n' >"$name"; fi
}
sample "2024-03-14_201500123_Aldric Stormvale_levelup.png"
sample "2024-03-14_203012456_Mira Thornbloom_bossdefeated.png"

cat <<TEXT
Emberlane Herald demo
  service:      $url   (log: $demo/service.log)
  screenshots:  $demo/screenshots
  1. The program shows a pairing code: open $url/dashboard/herald and type it in.
  2. Drop a screenshot into the folder, for example:
       printf png > "$demo/screenshots/\$(date +%Y-%m-%d_%H%M%S)123_Aldric Stormvale_levelup.png"
     It shows under "Hoje" and turns "enviado".
  3. Copy a hunt report (with xclip):
       printf 'Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:00:00\nSession: 01:00h\nLoot: 100,000\nSupplies: 50,000\nBalance: 50,000\nAldric Stormvale (Leader)\n\tLoot: 60,000\n' | xclip -selection clipboard
     The hunt window opens at the screen's corner.
  Quit from the tray menu ("Sair") or with Ctrl+C here.
TEXT

# The update check a minute after start asks the real feed, which the program users get takes from nowhere but
# its own build. Pointed at a proxy on a closed loopback port, it stays on this machine: the check fails at once
# and the log says "update check failed". libcurl honours ALL_PROXY while the page's web view ignores it, so
# the page still gets its fonts; NO_PROXY keeps the stand-in service direct.
XDG_DATA_HOME="$demo/data" EMBERLANE_SERVER_URL="$url" ALL_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost \
  "$program" || true
