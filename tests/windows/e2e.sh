#!/usr/bin/env bash
# End-to-end run of the Windows program under Wine against the Linux sandbox on loopback,
# with the Linux program's run as the expected result: every command's main path must give
# the same standard output, standard error and exit status, byte for byte.
#   tests/windows/e2e.sh WINDOWS_EXE LINUX_BUILD_DIR
# Each program gets a sandbox of its own, started fresh from the demo scenario on the same
# ports (so the "Connecting to" lines match), and a configuration holding the credentials in
# plain text: the first run moves them into the credential store (a private keyring session on
# Linux, Wine's Credential Manager emptied beforehand on Windows) and rewrites the file the
# same way. Wine runs in the prefix named by WINEPREFIX (scripts/windows sets a private one).
set -euo pipefail
exe=$1
linux_build=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/keyring.sh"

linux_cli="$linux_build/cli/orvane-cli"
sandbox_bin="$linux_build/sandbox/orvane-sandbox"
for program in "$exe" "$linux_cli" "$sandbox_bin"; do
  [ -x "$program" ] || { echo "missing: $program" >&2; exit 1; }
done
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the tests}"
export WINEDEBUG=-all

work=$(mktemp -d /tmp/orvane-windows-e2e.XXXXXX)
sandbox_pids=()
cleanup() {
  local pid
  for pid in "${sandbox_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  orvane_keyring_stop
  rm -rf "$work"
}
trap cleanup EXIT
orvane_keyring_start

# The demo scenario with a short push heartbeat, which keeps the quiet reads of connect short
# (as the in-process end-to-end tests do).
scenario="$work/scenario.json"
sed 's/"heartbeat_ms": *[0-9]*/"heartbeat_ms": 500/' "$root/sandbox/scenarios/demo.json" >"$scenario"
grep -q '"heartbeat_ms": 500' "$scenario" || { echo "the demo scenario has no heartbeat_ms" >&2; exit 1; }

# Starts a sandbox for side $1 and writes its two configurations into $work/$1.
start_sandbox() {
  local side=$1 out="$work/sandbox-$1.out" pid port tws_port
  "$sandbox_bin" --scenario "$scenario" --port 0 --tws-port 0 >"$out" 2>"$work/sandbox-$side.err" &
  pid=$!
  sandbox_pids+=("$pid")
  for _ in $(seq 100); do
    grep -q '^tws listening on' "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/sandbox-$side.err" >&2; exit 1; }
    sleep 0.1
  done
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
  tws_port=$(sed -n 's/^tws listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
  [ -n "$port" ] && [ -n "$tws_port" ] || { echo "the sandbox did not start" >&2; exit 1; }
  write_configs "$work/$side" "$port" "$tws_port"
}

write_configs() {
  local dir=$1 port=$2 tws_port=$3
  mkdir -p "$dir"
  cat >"$dir/config.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "http://127.0.0.1:$port"
gateway_address = "127.0.0.1:$tws_port"
username = "demo"
password = "demo-password"

[account]
id = "DX-PAPER-1001"
allow_live = false
TOML
  # The simulated gateway manages its own account, not the platform's.
  cat >"$dir/ibkr.toml" <<TOML
[broker]
base_url = "http://127.0.0.1:$port"
gateway_address = "127.0.0.1:$tws_port"

[account]
allow_live = false
TOML
}

# The commands, one per line; a leading "@ibkr" runs with the IBKR configuration.
commands=(
  "status"
  "status --output json"
  "positions"
  "positions --output csv"
  "orders"
  "accounts"
  "order-history --from 2024-05-30 --to 2024-06-03"
  "order-history --from 2024-05-30 --to 2024-06-03 --output csv"
  "order-history --from 2024-05-30 --to 2024-06-03 --output json"
  "lookup aapl gme"
  "locate request gme 300"
  "locate accept 900001"
  "locate decline 880001"
  "@ibkr --broker ibkr status"
  "quote aapl msft"
  "quote aapl --output csv"
  "order buy aapl 10 --limit 189 --dry-run"
  "order buy aapl 10 --limit 189 --dry-run --output json"
  "position close aapl --dry-run --output json"
  "order buy aapl 10 --limit 189 --yes"
  "order cancel 5550001 --yes"
  "position close aapl --yes"
  "journal"
  "journal --output json"
)

# Runs every command with program "$2..." (the rest of the arguments) and keeps what each
# wrote in $work/$1/NN.{out,err,status}. Each side has its sandbox on ports of its own, and
# the locate quote's expiry depends on the moment of the run: both are written alike.
run_all() {
  local side=$1
  shift
  local dir="$work/$side" i=0 line config args
  for line in "${commands[@]}"; do
    config="$dir/config.toml"
    if [[ $line == @ibkr* ]]; then
      config="$dir/ibkr.toml"
      line=${line#@ibkr }
    fi
    read -r -a args <<<"$line"
    local base
    base=$(printf '%s/%02d' "$dir" "$i")
    local started=$SECONDS
    set +e
    # The trade journal of each side goes to its own folder (XDG_DATA_HOME on Linux; Wine
    # keeps its own LOCALAPPDATA, emptied above).
    APPDATA="$dir" XDG_DATA_HOME="$dir/data" LOCALAPPDATA="$dir/local" "$@" -c "$config" "${args[@]}" \
      >"$base.out" 2>"$base.err" </dev/null
    echo $? >"$base.status"
    set -e
    echo "$side: orvane-cli $line ($((SECONDS - started))s)"
    sed -i 's/^Expires:     .*/Expires:     (instant)/' "$base.out"
    sed -i 's/127\.0\.0\.1:[0-9]*/127.0.0.1:(port)/g' "$base.out" "$base.err"
    # A trade request's id is random, and quotes and journal lines carry the moment of the run.
    if [[ $line =~ ^(quote|order|position|journal) ]]; then
      sed -E -i 's/gwt-uid-[0-9]+-[0-9a-f-]+/gwt-uid-(id)/g; s/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z/(time)/g' \
        "$base.out" "$base.err"
    fi
    i=$((i + 1))
  done
}

# Wine sets LOCALAPPDATA itself, to a folder of its prefix that outlives this run: the
# Windows side's journal starts empty like the Linux side's.
local_appdata=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
if [ -n "$local_appdata" ]; then
  rm -f "$(winepath -u "$local_appdata" 2>/dev/null)/orvane/journal.jsonl"
fi
# Wine's Credential Manager starts empty: the first run must store the credentials itself.
wine reg delete 'HKCU\Software\Wine\Credential Manager' /f >/dev/null 2>&1 || true
# The two sides run at the same time: most of a run is the protocols' fixed waits.
start_sandbox linux
start_sandbox windows
run_all linux "$linux_cli" &
linux_pid=$!
run_all windows wine "$exe"
wait "$linux_pid"

failures=0
i=0
for line in "${commands[@]}"; do
  name="orvane-cli ${line#@ibkr }"
  base=$(printf '%02d' "$i")
  ok=1
  for part in status out err; do
    if ! cmp -s "$work/linux/$base.$part" "$work/windows/$base.$part"; then
      ok=0
      echo "--- $name: $part differs (Linux first, then Windows)"
      diff "$work/linux/$base.$part" "$work/windows/$base.$part" | head -n 20 || true
    fi
  done
  linux_status=$(cat "$work/linux/$base.status")
  if [ "$linux_status" != 0 ]; then
    ok=0
    echo "--- $name: the Linux program failed (status $linux_status):"
    head -n 5 "$work/linux/$base.err"
  fi
  if [ $ok -eq 1 ]; then echo "same: $name (status $linux_status)"; else failures=$((failures + 1)); fi
  i=$((i + 1))
done

# The migration rewrote both files alike (but for the ports), without the credentials.
for config in config.toml; do
  if ! diff -q <(sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:(port)/g' "$work/linux/$config") \
    <(sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:(port)/g' "$work/windows/$config") >/dev/null; then
    echo "--- the rewritten $config differs"
    diff "$work/linux/$config" "$work/windows/$config" || true
    failures=$((failures + 1))
  elif grep -q 'password' "$work/windows/$config"; then
    echo "--- $config still holds the credentials"
    failures=$((failures + 1))
  else
    echo "same: rewritten $config, credentials moved to the store"
  fi
done

# The agent on Windows: the first status starts it (the connect lines show), the second is
# answered by it without connecting, both with the cold run's standard output; then agent
# status and agent stop. The agent stops at the end whatever happens, or Wine's server would
# wait for it.
agent_config="$work/windows/agent.toml"
cp "$work/windows/config.toml" "$agent_config"
printf '\n[agent]\nenabled = true\nidle_timeout = 60\n' >>"$agent_config"
agent_run() {
  local name=$1
  shift
  set +e
  APPDATA="$work/windows" wine "$exe" -c "$agent_config" "$@" >"$work/windows/agent-$name.out" \
    2>"$work/windows/agent-$name.err" </dev/null
  echo $? >"$work/windows/agent-$name.status"
  set -e
  sed -i 's/127\.0\.0\.1:[0-9]*/127.0.0.1:(port)/g' "$work/windows/agent-$name.out" "$work/windows/agent-$name.err"
}
agent_check() {
  local what=$1
  shift
  if "$@"; then
    echo "agent: $what"
  else
    echo "--- agent: not so: $what"
    failures=$((failures + 1))
  fi
}
trap 'APPDATA="$work/windows" wine "$exe" -c "$agent_config" agent stop >/dev/null 2>&1 </dev/null || true; cleanup' EXIT
# The trading steps above changed the account, so the agent's answers are compared with a
# cold run made just before it starts.
agent_run cold --no-agent status
agent_run first status
agent_run second status
agent_run described agent status
agent_run stop agent stop
agent_run after agent status
agent_check "the first status starts the agent and connects" \
  grep -q '^Connecting to http://127.0.0.1:(port) (Dxtrade)' "$work/windows/agent-first.err"
agent_check "the first status prints the cold run's output" cmp -s "$work/windows/agent-cold.out" "$work/windows/agent-first.out"
agent_check "the second status does not connect" test ! -s "$work/windows/agent-second.err"
agent_check "the second status prints the cold run's output" cmp -s "$work/windows/agent-cold.out" "$work/windows/agent-second.out"
agent_check "agent status finds it" grep -q '^Agent:           running (pid ' "$work/windows/agent-described.out"
agent_check "agent stop stops it" grep -q '^Stopped the agent (pid ' "$work/windows/agent-stop.out"
agent_check "agent status then finds none" grep -qx 1 "$work/windows/agent-after.status"


# The live view under Wine, in a pseudo-terminal of script(1): it draws its first screen on
# the alternate screen, and q ends it with status 0 and the screen left. Wine's console here
# passes the escape sequences through to the terminal and wraps them as text at its width (it
# does not interpret them), so the terminal is made wide and only texts and sequences are
# looked for in the transcript, not a screen.
watch_log="$work/windows/watch.log"
set +e
(
  for _ in $(seq 300); do
    grep -q 'q quit' "$watch_log" 2>/dev/null && break
    sleep 0.1
  done
  printf q
  sleep 10
) | APPDATA="$work/windows" timeout 90 script -qfec \
  "stty cols 200 rows 40; wine '$exe' -c '$work/windows/config.toml' --no-agent watch" "$watch_log" >/dev/null
watch_status=$?
set -e
watch_check() {
  if grep -qF -- "$2" <(tr -d '\r\n' <"$watch_log"); then
    echo "watch: $1"
  else
    echo "--- watch: not so: $1"
    failures=$((failures + 1))
  fi
}
watch_check "enters the alternate screen" $'\e[?1049h'
watch_check "shows the account" 'DX-PAPER-1001'
watch_check "shows the status line" 'q quit'
watch_check "leaves the alternate screen" $'\e[?1049l'
if [ "$watch_status" = 0 ]; then echo "watch: q ends it with status 0"; else
  echo "--- watch: ended with status $watch_status"
  failures=$((failures + 1))
fi

echo "$failures difference(s)"
[ "$failures" -eq 0 ]
