#!/usr/bin/env bash
# A job's caffeinate never outlives the program that started it: the program is stopped (SIGTERM)
# or killed (SIGKILL) in the middle of a notarization, and its caffeinate ends with it.
#
#   check_keep_awake.sh <program>
set -euo pipefail
program="$1"
fail() { echo "keep-awake check: $*" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root/usr/bin" "$work/home/Public/tavro" "$work/App.app/Contents"

# caffeinate as the Mac's: until SIGTERM, or until the process of -w is gone.
cat >"$root/usr/bin/caffeinate" <<SCRIPT
#!/bin/sh
echo "\$\$ \$*" >> "$work/caffeinate"
pid=
while [ \$# -gt 0 ]; do [ "\$1" = -w ] && pid=\$2; shift; done
while [ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null; do sleep 0.05; done
SCRIPT
# The job's first tool: it says that it runs, then waits as long as the program that started it.
cat >"$root/usr/bin/codesign" <<SCRIPT
#!/bin/sh
echo running >> "$work/codesign"
while kill -0 \$PPID 2>/dev/null; do sleep 0.05; done
SCRIPT
# notarytool is there (its --help answers).
printf '#!/bin/sh\necho usage\n' >"$root/usr/bin/xcrun"
chmod +x "$root/usr/bin/caffeinate" "$root/usr/bin/codesign" "$root/usr/bin/xcrun"

wait_for() { # <what> <command...>: up to 10 s
  local what="$1"; shift
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  fail "$what"
}
alive() { kill -0 "$1" 2>/dev/null && ! grep -q '^Z' <(ps -o stat= -p "$1" 2>/dev/null); }

for signal in TERM KILL; do
  rm -f "$work/caffeinate" "$work/codesign"
  env TAVRO_TOOL_ROOT="$root" HOME="$work/home" "$program" notarize "$work/App.app" \
    --cert "Developer ID Application: Jane Doe (TEAM123)" --bundle-id com.example.app \
    --keychain-profile tavro-notary >"$work/log" 2>&1 &
  pid=$!
  wait_for "the notarization did not start: $(cat "$work/log")" test -s "$work/codesign"
  wait_for "no caffeinate ran during the notarization" test -s "$work/caffeinate"
  read -r caffeinate args <"$work/caffeinate"
  [ "$args" = "-i -w $pid" ] || fail "caffeinate was started with \"$args\", not \"-i -w $pid\""
  alive "$caffeinate" || fail "caffeinate ended before the job"
  kill "-$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  wait_for "caffeinate outlived the program after SIG$signal" eval "! alive $caffeinate"
  echo "keep-awake check: SIG$signal ok"
done
