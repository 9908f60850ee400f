#!/usr/bin/env bash
# Runs a command inside a private session like a user's desktop: a fresh HOME, a D-Bus session bus with an
# unlocked keyring (the Secret Service), and an X server (Xvfb) for the clipboard and the windows.
set -euo pipefail
if [[ "${HERALD_IN_TEST_SESSION:-}" != 1 ]]; then
  export HERALD_IN_TEST_SESSION=1
  root=$(mktemp -d /tmp/herald-session.XXXXXX)
  mkdir -p "$root/home" "$root/runtime"
  chmod 700 "$root/runtime"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/home/.local/share"
  export XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache"
  rc=0
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@" || rc=$?
  rm -rf "$root"
  exit "$rc"
fi
eval "$(printf 'herald-test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
exec "$@"
