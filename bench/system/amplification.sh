#!/usr/bin/env bash
# The service's resident memory around requests that ask /system/extensionfiles for much: one
# naming a 1 MiB extension 3,000 times, then one naming 64 different 1 MiB extensions (the most a
# request may name). Prints VmRSS before and after each, and the peak (VmHWM).
# Usage: bench/system/amplification.sh   (after scripts/build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/headless.sh"
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

products="$work/home/Library/Developer/Xcode/DerivedData/Bench-abc/Build/Products/Release-iphoneos"
for i in $(seq 0 63); do
  mkdir -p "$products/E$i.appex"
  head -c $((1 << 20)) /dev/urandom > "$products/E$i.appex/Binary"
done

start_headless "$work/home" "$root/build"

memory() { grep -E "^$1:" "/proc/$server/status" | awk '{print $2 " kB"}'; }
post() {
  curl -s -o "$work/answer" -w '%{http_code} %{size_download} bytes' -X POST \
    -H 'Content-Type: application/json' --data-binary @"$1" \
    "http://127.0.0.1:$port/system/extensionfiles"
  echo " (answer begins: $(head -c 60 "$work/answer"))"
}

python3 - "$products" "$work" <<'PY'
import json, sys
products, work = sys.argv[1], sys.argv[2]
json.dump({"extensions": [products + "/E0.appex"] * 3000}, open(work + "/same.json", "w"))
json.dump({"extensions": [f"{products}/E{i}.appex" for i in range(64)]}, open(work + "/many.json", "w"))
PY

echo "idle:                 VmRSS $(memory VmRSS)"
echo -n "1 MiB x 3,000:        "; post "$work/same.json"
echo "after:                VmRSS $(memory VmRSS), peak $(memory VmHWM)"
echo -n "64 x 1 MiB:           "; post "$work/many.json"
echo "after:                VmRSS $(memory VmRSS), peak $(memory VmHWM)"
