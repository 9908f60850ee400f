#!/usr/bin/env bash
# Runs a command inside a private session like a user's desktop: a fresh HOME, a D-Bus session bus with an
# unlocked keyring (the Secret Service), and an X server (Xvfb) for the clipboard and the windows.
# Where it can, it also runs everything in a network namespace of its own that has only loopback, so no test
# can reach past this machine (a page's web fonts, the built-in service or update addresses); loopback servers
# of the tests work as usual.
set -euo pipefail
if [[ "${HERALD_IN_NETNS:-}" != 1 && "${HERALD_NO_NETNS:-}" != 1 ]]; then
  export HERALD_IN_NETNS=1
  if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
fi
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
