#!/usr/bin/env bash
# The documents folder of the headless program, as a user who ran an earlier version has it:
# made 0755 with 0644 files. The start narrows it whole with one log line, everything the running
# service makes there is owner-only, a second copy ends with status 0 (the LaunchAgent must not
# restart it), and the next start finds nothing to narrow.
#
#   check_documents.sh <program>
set -euo pipefail
program="$1"
fail() { echo "documents check: $*" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
umask 022
home="$work/home"
docs="$home/Public/tavro"
mkdir -p "$docs/Logs"
echo old >"$docs/Logs/old.log"
chmod 0755 "$docs" "$docs/Logs"
chmod 0644 "$docs/Logs/old.log"
line="The documents folder $docs could be read by other users; it and everything in it are now owner-only"
# shellcheck source=../support/start_program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/start_program.sh"
# Nothing in the folder may be open to the group or others.
expect_owner_only() {
  local wider
  wider="$(find "$docs" \( -type d ! -perm 0700 \) -o \( -type f -perm /0077 \) -print)"
  [ -z "$wider" ] || fail "wider than owner-only after $1: $(ls -laR "$docs")"
}
run_once() { # <what>
  start_program "$home" "$work/log" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$program" ||
    fail "the program did not start"
  expect_owner_only "$1"
}

run_once "the first start"
[ "$(grep -cF "$line" "$work/log")" -eq 1 ] || fail "not one narrowing line: $(cat "$work/log")"
[ -f "$docs/tavro.lock" ] || fail "no lock file in $docs"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$program" >"$work/second" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a second copy ended with status $status, not 0: $(cat "$work/second")"
grep -q "Tavro is already running (process $pid)" "$work/second" ||
  fail "the second copy does not say why it stops: $(cat "$work/second")"

kill -TERM "$pid"
wait "$pid" || true
pid=""
# start_program writes its settings file with the umask's modes: the narrowing of the settings
# file, not of the folder, deals with that one.
run_once "the second start"
if grep -qF "$line" "$work/log"; then fail "narrowed again: $(cat "$work/log")"; fi
echo "documents check: ok"
