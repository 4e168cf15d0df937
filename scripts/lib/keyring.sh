# A private D-Bus session with an unlocked gnome-keyring, so the credential store works
# without touching the user's own keyring. Call orvane_keyring_start; the caller's EXIT
# trap should call orvane_keyring_stop.

orvane_keyring_start() {
  ORVANE_KEYRING_HOME=$(mktemp -d /tmp/orvane-keyring.XXXXXX)
  export XDG_DATA_HOME="$ORVANE_KEYRING_HOME/data"
  export XDG_RUNTIME_DIR="$ORVANE_KEYRING_HOME/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  local env before
  env=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$env" | sed -n 1p)
  ORVANE_DBUS_PID=$(printf '%s\n' "$env" | sed -n 2p)
  export DBUS_SESSION_BUS_ADDRESS
  before=$(pgrep -x gnome-keyring-d | sort || true)
  # Creates and unlocks the login keyring (the default collection) with a throwaway password.
  printf 'orvane-private-session' | gnome-keyring-daemon --daemonize --login >/dev/null 2>&1 || return 1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || return 1
  ORVANE_KEYRING_PIDS=$(comm -13 <(printf '%s\n' "$before") <(pgrep -x gnome-keyring-d | sort) | tr '\n' ' ')
}

orvane_keyring_stop() {
  local pid
  for pid in ${ORVANE_KEYRING_PIDS:-}; do kill "$pid" 2>/dev/null; done
  [ -n "${ORVANE_DBUS_PID:-}" ] && kill "$ORVANE_DBUS_PID" 2>/dev/null
  [ -n "${ORVANE_KEYRING_HOME:-}" ] && rm -rf "$ORVANE_KEYRING_HOME"
  return 0
}
