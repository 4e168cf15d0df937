# A private D-Bus session with an unlocked gnome-keyring, so the credential store works
# without touching the user's own keyring. Call orvane_keyring_start; the caller's EXIT
# trap should call orvane_keyring_stop.

orvane_keyring_start() {
  ORVANE_KEYRING_HOME=$(mktemp -d /tmp/orvane-keyring.XXXXXX)
  export XDG_DATA_HOME="$ORVANE_KEYRING_HOME/data"
  export XDG_RUNTIME_DIR="$ORVANE_KEYRING_HOME/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  local env pid
  env=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$env" | sed -n 1p)
  ORVANE_DBUS_PID=$(printf '%s\n' "$env" | sed -n 2p)
  export DBUS_SESSION_BUS_ADDRESS
  # Creates and unlocks the login keyring (the default collection) with a throwaway password.
  printf 'orvane-private-session' | gnome-keyring-daemon --daemonize --login >/dev/null 2>&1 || return 1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || return 1
  # Our daemon is the one running with our runtime directory; other runs on the same
  # machine have their own.
  ORVANE_KEYRING_PIDS=""
  for pid in $(pgrep -x gnome-keyring-d || true); do
    if grep -qzxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "/proc/$pid/environ" 2>/dev/null; then
      ORVANE_KEYRING_PIDS="$ORVANE_KEYRING_PIDS $pid"
    fi
  done
}

# Runs from an EXIT trap under `set -e`: no step may fail, or the rest would be skipped.
orvane_keyring_stop() {
  local pid
  for pid in ${ORVANE_KEYRING_PIDS:-}; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${ORVANE_DBUS_PID:-}" ]; then kill "$ORVANE_DBUS_PID" 2>/dev/null || true; fi
  if [ -n "${ORVANE_KEYRING_HOME:-}" ]; then rm -rf "$ORVANE_KEYRING_HOME" || true; fi
  return 0
}
