#!/usr/bin/env bash
# The headless program of the tree, tavro-service, as a build host without a desktop runs it.
#
#   check_service.sh libraries <program>   it loads no GUI, D-Bus or X library (exit 77 when
#                                          there is no ldd to ask)
#   check_service.sh ping <program>        started headless, it serves /ping
set -euo pipefail
mode="$1"
program="$2"
fail() { echo "service check: $*" >&2; exit 1; }

if [ "$mode" = libraries ]; then
  command -v ldd >/dev/null || { echo "service check: no ldd here"; exit 77; }
  libraries="$(ldd "$program")" || fail "ldd failed on $program"
  grep -q 'libQt6Core' <<<"$libraries" || fail "ldd lists no QtCore: $libraries"
  # Qt's GUI modules, D-Bus, the X client libraries, xcb, Wayland and OpenGL.
  if grep -E 'libQt6(Gui|Widgets|DBus|Svg|OpenGL|XcbQpa|WaylandClient)|libdbus-|libX[a-z0-9]|libxcb|libxkb|libwayland|lib(E?GL|GLX|OpenGL)[.-]' \
    <<<"$libraries"; then
    fail "$program loads the libraries above"
  fi
  echo "service check: libraries ok"
  exit 0
fi
[ "$mode" = ping ] || fail "unknown mode $mode"

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
home="$work/home"
mkdir -p "$home/Public/tavro"
# No display, as on a rack: the program must not even look for one.
# shellcheck source=../support/start_program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/start_program.sh"
start_program "$home" "$work/log" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME="$home" "$program" ||
  fail "the program did not start"
curl -sf "http://127.0.0.1:$port/ping" | grep -q '"Results":"Tavro ' ||
  fail "no answer to /ping: $(cat "$work/log")"
grep -q "Server is now: Active on Port: $port" "$work/log" ||
  fail "the log does not say the server is active: $(cat "$work/log")"
# SIGTERM ends it cleanly, as a service manager stops it.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM: $(cat "$work/log")"
echo "service check: ping ok"
