#!/usr/bin/env bash
# Runs a cross-built test program under Wine: ctest and the test discovery of the Windows
# build call this in place of wine (cmake/mingw-w64.cmake names it as the emulator).
#
# Wine now and then fails a program that did nothing wrong, in one of two ways (seen on
# loaded machines, in a different test program each time, about once in a few hundred runs):
# - the program has printed its last line and returned from main, and its process then sits
#   until the caller's timeout;
# - the program never starts: Wine exits with status 1 and the program printed nothing.
# So once a GoogleTest program is done (its closing summary printed, or for a listing its
# JSON list written) it has EXIT_GRACE seconds to exit; one still there after that is
# stopped, and its result is what it printed: passed when its summary names no failed test.
# A program that printed nothing and failed is started once more. Each such step is said on
# standard error, and written to the file named by ORVANE_WINE_RUN_LOG when set
# (scripts/windows reports them). Any other run keeps Wine's own exit status.
set -uo pipefail
exit_grace=${ORVANE_WINE_EXIT_GRACE:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

note() {
  local line="wine_run: $*"
  echo "$line" >&2
  [ -z "${ORVANE_WINE_RUN_LOG:-}" ] || echo "$line" >>"$ORVANE_WINE_RUN_LOG"
}

# What marks a run as done: gtest's "[==========] N tests from M test suites ran." line, or
# for a listing the JSON document gtest writes beside it (Z: is the root of the Linux side).
args=("$@")
listing=""
for arg in "${args[@]:1}"; do
  [ "$arg" = "--gtest_list_tests" ] && listing=1
done
[ -z "$listing" ] || args+=("--gtest_output=json:Z:$work/list.json")
run_done() {
  if [ -n "$listing" ]; then
    [ -s "$work/list.json" ] && [[ $(tail -c 8 "$work/list.json" | tr -d ' \r\n') == *\} ]]
  else
    grep -qE '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\.' "$work/out"
  fi
}
run_passed() { ! grep -qE '^\[  FAILED  \] [0-9]+ tests?, listed below:' "$work/out"; }

# One run of the program: its status in $status, whether it was stopped in $stopped.
run_once() {
  rm -f "$work/out" "$work/stopped" "$work/list.json"
  wine "${args[@]}" <&0 >"$work/out" &
  pid=$!
  # The watchdog keeps away from the output pipes, so ctest never waits for it.
  (
    waited=""
    while kill -0 "$pid" 2>/dev/null; do
      if [ -n "$waited" ]; then
        if [ "$waited" -ge "$exit_grace" ]; then
          : >"$work/stopped"
          kill -KILL "$pid" 2>/dev/null
          exit 0
        fi
        waited=$((waited + 1))
      elif run_done; then
        waited=0
      fi
      sleep 1
    done
  ) </dev/null >/dev/null 2>&1 &
  watchdog=$!
  wait "$pid"
  status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  stopped=""
  [ ! -e "$work/stopped" ] || stopped=1
}

# Stopped by the caller's timeout: the program goes with the runner.
pid=""
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; exit 143' TERM INT

name="$(basename "$1") ${*:2}"
run_once
if [ -z "$stopped" ] && [ "$status" -ne 0 ] && [ ! -s "$work/out" ]; then
  note "$name failed with status $status before printing anything; starting it once more"
  run_once
fi
cat "$work/out"
if [ -n "$stopped" ]; then
  if [ -n "$listing" ] || run_passed; then status=0; else status=1; fi
  note "stopped after the summary: Wine did not end $name within ${exit_grace}s of its" \
    "last line (counted as $([ "$status" -eq 0 ] && echo passed || echo failed))"
fi
exit "$status"
