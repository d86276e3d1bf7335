#!/usr/bin/env bash
# The memory a misbehaving Apple tool costs the headless service: the peak resident size (VmHWM)
# of a fresh tavro-service after one request whose tool writes 2 GiB, or 200 MiB without a line
# break, with the time the answer took and its size.
# Usage: bench/tools/misbehaving.sh [build folder]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/headless.sh"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export BENCH_TOOL_ROOT="$work/root"
mkdir -p "$BENCH_TOOL_ROOT/usr/bin" "$work/home/PAServer/scratch-dir/dev-MyMac"
echo ipa > "$work/home/PAServer/scratch-dir/dev-MyMac/Game.ipa"
kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$server/status"; }

# tool path, script body, HTTP method, route, body
measure() {
  local name="$1" tool="$2" body="$3" method="$4" route="$5" data="${6:-}"
  printf '#!/bin/sh\n%s\n' "$body" > "$BENCH_TOOL_ROOT$tool"
  chmod +x "$BENCH_TOOL_ROOT$tool"
  start_headless "$work/home" "$build" tavro-service
  local idle; idle=$(kib VmRSS)
  local args=(-s -o "$work/answer" -w '%{time_total}' -X "$method")
  [ -n "$data" ] && args+=(-H 'Content-Type: application/json' --data "$data")
  local took; took=$(curl "${args[@]}" "http://127.0.0.1:$port$route")
  printf '| %s | %d MB | %d MB | %s s | %d bytes |\n' "$name" $((idle / 1024)) \
    $(($(kib VmHWM) / 1024)) "$took" "$(stat -c %s "$work/answer")"
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  rm -f "$BENCH_TOOL_ROOT$tool"
}

upload='{"user":"dev","profile":"MyMac","filename":"Game.ipa"}'
echo "| Tool output | idle RSS | peak RSS (VmHWM) | answer after | answer size |"
echo "|---|---|---|---|---|"
measure "2 GiB of lines, /altool/uploadipa" /usr/bin/xcrun \
  "yes 'a line of a tool that writes without end' | head -c 2147483648; exit 1" POST /altool/uploadipa "$upload"
measure "200 MiB without a line break, /altool/uploadipa" /usr/bin/xcrun \
  "head -c 209715200 /dev/zero | tr '\\0' x; exit 1" POST /altool/uploadipa "$upload"
measure "2 GiB of lines, /xcode/sdks (xcode-select)" /usr/bin/xcode-select \
  "yes 'a line of a tool that writes without end' | head -c 2147483648; exit 1" GET /xcode/sdks
measure "200 MiB without a line break, /xcode/sdks (xcode-select)" /usr/bin/xcode-select \
  "head -c 209715200 /dev/zero | tr '\\0' x; exit 1" GET /xcode/sdks
