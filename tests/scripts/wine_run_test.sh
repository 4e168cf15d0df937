#!/usr/bin/env bash
# cmake/wine_run.sh against a fake wine that plays a GoogleTest program: exit statuses and
# output pass through; a program that hangs after a passing summary is stopped and passes,
# after a failing one it is stopped and fails; a program hanging before its summary is left
# to ctest's timeout; test discovery's listing passes through untouched, and a listing that
# hangs after its list is written is stopped; a program that Wine fails to start is started
# once more, and only once.
#   tests/scripts/wine_run_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/orvane-wine-run-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
check() { # DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1" >&2; failures=$((failures + 1)); fi
}
contains() { grep -qF -- "$2" "$1"; }

# The fake wine: its first argument names the behaviour.
mkdir -p "$work/bin"
cat >"$work/bin/wine" <<'EOF'
#!/usr/bin/env bash
passed='[==========] 2 tests from 1 test suite ran. (3 ms total)
[  PASSED  ] 2 tests.'
failed='[==========] 2 tests from 1 test suite ran. (3 ms total)
[  PASSED  ] 1 test.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Suite.Case'
json=""
for arg in "$@"; do [[ $arg == --gtest_output=json:* ]] && json=${arg#--gtest_output=json:Z:}; done
case "$1" in
  pass) echo "$passed"; exit 0 ;;
  list-then-hang)
    printf 'Suite.\n  Case\n'
    printf '{\r\n  "tests": 1\r\n}\r\n' >"$json"
    exec sleep 600 ;;
  start-fails-once)
    echo x >>"$WORK/starts"
    [ "$(wc -l <"$WORK/starts")" -gt 1 ] || exit 1
    echo "$passed"; exit 0 ;;
  silent-failure) echo x >>"$WORK/silent-starts"; exit 1 ;;
  fail) echo "$failed"; exit 1 ;;
  list) printf 'Suite.\n  Case\n'; echo "wine: a note" >&2; exit 0 ;;
  hang-after-pass) echo "$passed"; exec sleep 600 ;;
  hang-after-fail) echo "$failed"; exec sleep 600 ;;
  hang-before-summary) echo "[ RUN      ] Suite.Case"; echo $$ >"$WORK/hung.pid"; exec sleep 600 ;;
esac
EOF
chmod +x "$work/bin/wine"
export PATH="$work/bin:$PATH" ORVANE_WINE_EXIT_GRACE=1 WORK="$work"

run() { # NAME [ARGUMENT...]: runs the fake program NAME, its status in $work/NAME.status
  local status=0
  timeout 15 "$root/cmake/wine_run.sh" "$@" >"$work/$1.out" 2>"$work/$1.err" || status=$?
  echo "$status" >"$work/$1.status"
}
status_is() { [ "$(cat "$work/$1.status")" = "$2" ]; }

run pass
check "a passing program passes with its output" status_is pass 0
check "its summary is printed" contains "$work/pass.out" "[  PASSED  ] 2 tests."
check "and nothing is said of stopping it" test ! -s "$work/pass.err"

run fail
check "a failing program fails" status_is fail 1

run list --gtest_list_tests
check "the listing reaches standard output unchanged" \
  test "$(cat "$work/list.out")" = "$(printf 'Suite.\n  Case')"
check "Wine's own lines stay on standard error" contains "$work/list.err" "wine: a note"

ORVANE_WINE_RUN_LOG="$work/stops.log" run hang-after-pass
check "a program hanging after a passing summary is stopped and passes" status_is hang-after-pass 0
check "its stop is reported" contains "$work/hang-after-pass.err" "wine_run: stopped after the summary"
check "its output is kept" contains "$work/hang-after-pass.out" "[  PASSED  ] 2 tests."
check "and the stop is logged for the report" contains "$work/stops.log" "did not end hang-after-pass"

run hang-after-fail
check "a program hanging after a failing summary is stopped and fails" status_is hang-after-fail 1

run list-then-hang --gtest_list_tests
check "a listing hanging after its list is written is stopped and passes" status_is list-then-hang 0
check "its list reaches standard output" test "$(cat "$work/list-then-hang.out")" = "$(printf 'Suite.\n  Case')"

run start-fails-once
check "a program Wine failed to start is started once more" status_is start-fails-once 0
check "and the second start is said" contains "$work/start-fails-once.err" "starting it once more"
run silent-failure
check "a program failing with no output is started twice, not more" test "$(wc -l <"$work/silent-starts")" = 2
check "and fails" status_is silent-failure 1

status=0
timeout --foreground 4 "$root/cmake/wine_run.sh" hang-before-summary >/dev/null 2>&1 || status=$?
check "a program hanging before its summary is left running" test "$status" = 124
sleep 0.5
check "and stopped with its runner when the timeout comes" bash -c '! kill -0 "$(cat "$1")" 2>/dev/null' _ "$work/hung.pid"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
