#!/usr/bin/env bash
# Packs one generated 50 MB app extension through POST /system/extensionfiles and, in the same run,
# with `zip -qr` followed by `base64 -w 76`; prints hyperfine's comparison.
# Usage: bench/system/extensionfiles.sh [runs]   (after scripts/build)
# With TAVRO_BENCH_CPUS set (a taskset list such as 0,1) both sides run on those cores only, so
# that machines with different core counts give comparable figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/headless.sh"
runs="${1:-10}"
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

ext="$work/home/Library/Developer/Xcode/DerivedData/Bench-abc/Build/Products/Release-iphoneos/Bench.appex"
mkdir -p "$ext"
# Half text-like (resources, plists), half binary-like (code): what an extension holds.
python3 - "$ext" <<'PY'
import os, random, sys
random.seed(7)
ext = sys.argv[1]
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(3, 9))))
         for _ in range(2000)]
for i in range(25):
    with open(os.path.join(ext, f"Resource{i}.strings"), "w") as f:
        size = 0
        while size < 1 << 20:
            line = " ".join(random.choice(words) for _ in range(12)) + "\n"
            f.write(line); size += len(line)
os.makedirs(os.path.join(ext, "Frameworks"), exist_ok=True)
for i in range(5):
    with open(os.path.join(ext, "Frameworks", f"Code{i}"), "wb") as f:
        chunk = bytes(random.getrandbits(8) if j % 3 else j % 251 for j in range(1 << 16))
        for _ in range(80):
            f.write(chunk[random.randint(0, 1000):] + os.urandom(64))
PY
du -sh "$ext"

start_headless "$work/home" "$root/build"
pin=""
if [ -n "${TAVRO_BENCH_CPUS:-}" ]; then
  taskset -a -p -c "$TAVRO_BENCH_CPUS" "$server" >/dev/null
  pin="taskset -c $TAVRO_BENCH_CPUS "
fi

printf '{"extensions":["%s"]}' "$ext" > "$work/request.json"
curl -s -X POST -H 'Content-Type: application/json' --data-binary @"$work/request.json" \
  "http://127.0.0.1:$port/system/extensionfiles" | head -c 60 || true; echo

hyperfine --runs "$runs" --warmup 1 -N \
  -n tavro "curl -s -o /dev/null -X POST -H Content-Type:application/json --data-binary @$work/request.json http://127.0.0.1:$port/system/extensionfiles" \
  -n zip+base64 "${pin}sh -c 'cd \"$ext\" && rm -f \"$work/x.zip\" && zip -qr \"$work/x.zip\" . && base64 -w 76 \"$work/x.zip\" >/dev/null'"
