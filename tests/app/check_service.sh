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
# A port found free can be taken by another program before the service binds it: the service
# then ends with 75, and another port is tried.
for attempt in 1 2 3 4 5; do
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  echo "{\"port\":$port}" >"$home/Public/tavro/options.json"
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_DATA_HOME HOME="$home" "$program" >"$work/log" 2>&1 &
  pid=$!
  # Up to 30 s: the machine may be busy with the other tests.
  for _ in $(seq 300); do
    curl -sf "http://127.0.0.1:$port/ping" >/dev/null && break 2
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      pid=""
      [ "$status" -eq 75 ] && [ "$attempt" -lt 5 ] && continue 2
      fail "the program ended at start with status $status: $(cat "$work/log")"
    fi
    sleep 0.1
  done
  break
done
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
