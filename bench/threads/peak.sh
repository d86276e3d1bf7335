#!/usr/bin/env bash
# The most threads the headless program holds while it answers many POST /system/extensionfiles
# at once (each request zips an extension: a parallel loop over its files, each file deflated
# by a parallel loop over its blocks).
# Usage: bench/threads/peak.sh [build folder] [concurrent requests]   (defaults: build, 64)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/headless.sh"
build="$(cd "${1:-$root/build}" && pwd)"
clients="${2:-64}"
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

ext="$work/home/Library/Developer/Xcode/DerivedData/Bench-abc/Build/Products/Release-iphoneos/Bench.appex"
mkdir -p "$ext"
# Eight files of 1 MiB: enough for each request to fan out over files and over blocks.
python3 - "$ext" <<'PY'
import os, random, sys
random.seed(7)
for i in range(8):
    with open(os.path.join(sys.argv[1], f"Resource{i}.strings"), "w") as f:
        f.write("".join(random.choice("abcdefgh ijkl\n") for _ in range(1 << 20)))
PY

start_headless "$work/home" "$build"
threads() { awk '/^Threads:/ {print $2}' "/proc/$server/status"; }
idle=$(threads)

printf '{"extensions":["%s"]}' "$ext" > "$work/request.json"
for _ in $(seq "$clients"); do
  curl -s -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
    --data-binary @"$work/request.json" "http://127.0.0.1:$port/system/extensionfiles" \
    >> "$work/codes" &
done
peak=0
while [ "$(jobs -rp | grep -vc "^$server\$")" -gt 0 ]; do
  now=$(threads)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.005
done
wait_clients() { for pid in $(jobs -rp); do [ "$pid" = "$server" ] || wait "$pid"; done; }
wait_clients
echo "threads idle: $idle; peak under $clients concurrent extension requests: $peak;" \
  "answers: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"
