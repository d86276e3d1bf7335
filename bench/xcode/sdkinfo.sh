#!/usr/bin/env bash
# GET /xcode/sdkinfo with a stand-in xcodebuild that takes as long as the real one (1 s a run):
# the first request after a start, the repeated ones, and the first after an SDK folder appears.
# Prints the figures and the ratios to one xcodebuild run; exits 1 when a goal is missed or a
# changed SDK folder does not show in the next answer.
# Usage: bench/xcode/sdkinfo.sh [repeats]   (after scripts/build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/headless.sh"
repeats="${1:-50}"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }; rm -rf "$work"' EXIT

# An Xcode with two SDKs, and the stand-ins with xcode-select and xcodebuild that name it.
developer="$work/Xcode.app/Contents/Developer"
make_sdk() { mkdir -p "$developer/Platforms/$1.platform/Developer/SDKs/$1$2.sdk"; }
make_sdk iPhoneOS 17.2
make_sdk MacOSX 14.2
cat > "$work/Xcode.app/Contents/version.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>15.2</string>
<key>ProductBuildVersion</key><string>15C500b</string></dict></plist>
PLIST
cp -a "$root/build/standin/root" "$work/root"
rm -f "$work/root/usr/bin/xcode-select" "$work/root/usr/bin/xcodebuild"
printf '#!/bin/sh\necho "%s"\n' "$developer" > "$work/root/usr/bin/xcode-select"
cat > "$work/root/usr/bin/xcodebuild" <<XB
#!/bin/sh
# As slow as the real one: it loads Xcode's plug-ins on every run.
sleep 1
for sdk in "$developer"/Platforms/*.platform/Developer/SDKs/*.sdk; do
  name=\$(basename "\$sdk" .sdk)
  version=\${name#iPhoneOS}; version=\${version#MacOSX}
  echo "\$name.sdk - \$name (\$(echo "\$name" | tr A-Z a-z))"
  echo "SDKVersion: \$version"
  echo "Path: \$sdk"
  echo "ProductBuildVersion: 21C52"
  echo "ProductName: \$name"
  echo
done
echo "Xcode 15.2"
echo "Build version 15C500b"
XB
chmod +x "$work/root/usr/bin/xcode-select" "$work/root/usr/bin/xcodebuild"

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One xcodebuild run on its own: what every request used to cost.
runs=()
for _ in 1 2 3; do
  start=$(now); "$work/root/usr/bin/xcodebuild" -version -sdk >/dev/null; runs+=($(( $(now) - start )))
done
run=$(median "${runs[@]}")

TAVRO_BENCH_TOOL_ROOT="$work/root" start_headless "$work/home" "$root/build" || exit 1
url="http://127.0.0.1:$port/xcode/sdkinfo"
ask() { local start; start=$(now); answer=$(curl -sf "$url"); took=$(( $(now) - start )); }

ask; first=$took; first_answer="$answer"
repeated_times=()
for _ in $(seq "$repeats"); do
  ask
  repeated_times+=("$took")
  if [ "$answer" != "$first_answer" ]; then echo "a repeated answer differs from the first" >&2; exit 1; fi
done
repeated=$(median "${repeated_times[@]}")

# A new SDK folder: the next answer names it.
make_sdk iPhoneOS 17.4
ask; changed=$took
if ! grep -q 'iPhoneOS17.4' <<<"$answer"; then echo "the new SDK folder is not in the next answer" >&2; exit 1; fi
ask; after=$took

awk -v r="$run" -v f="$first" -v p="$repeated" -v c="$changed" -v a="$after" -v n="$repeats" 'BEGIN {
  printf "one xcodebuild run:            %7.1f ms\n", r / 1e6
  printf "first /xcode/sdkinfo:          %7.1f ms  (%.3f of a run; goal <= 1.05)\n", f / 1e6, f / r
  printf "repeated (median of %d):       %7.2f ms  (%.4f of a run; goal <= 0.02)\n", n, p / 1e6, p / r
  printf "after a new SDK folder:        %7.1f ms  (%.3f of a run; the new SDK listed)\n", c / 1e6, c / r
  printf "the request after that:        %7.2f ms\n", a / 1e6
  exit !(f / r <= 1.05 && p / r <= 0.02)
}'
