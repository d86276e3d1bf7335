#!/usr/bin/env bash
# GET /profiles/profiles over generated profiles against its floor: the security stand-in run once
# per profile, one run after another, from a shell loop (what every listing cost while each
# profile was decoded by the tool). Both sides alternate round by round in one
# run, so that they share the machine's load.
#
#   bench/profiles/bench_profiles.sh [build folder] [profiles] [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
count="${2:-200}"
rounds="${3:-15}"

tool_root="$build/standin/root"
security="$tool_root/usr/bin/security"
home="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

folder="$home/Library/Developer/Xcode/UserData/Provisioning Profiles"
"$build/bench/profiles/bench_make_profiles" "$folder" "$count"

# shellcheck source=../headless.sh
source "$root/bench/headless.sh"
export XDG_DATA_HOME="$home/.local/share"
start_headless "$home" "$build" || exit 1
pid="$server"

url="http://127.0.0.1:$port/profiles/profiles"
listed="$(curl -sf "$url" | grep -o '"ProfileName":"Bench Profile' | wc -l)"
if [ "$listed" -ne "$count" ]; then
  echo "the service listed $listed of $count profiles" >&2
  exit 1
fi

now() { date +%s%N; }
# One curl per listing, timed from outside: the goals count the client's start-up too (about
# 10 ms of curl's own loading on the machines measured so far). curl's own count of each request
# (from its connect to the answer's end, in seconds) is kept beside it to show the service's part.
# Sets wall and request (nanoseconds).
list_once() {
  local start
  start=$(now)
  request=$(curl -sf -o /dev/null -w '%{time_total}' "$url")
  wall=$(( $(now) - start ))
  request=$(awk -v t="$request" 'BEGIN { printf "%d", t * 1e9 }')
}
first_times=()
repeated_times=()
repeated_requests=()
floor_times=()
for _ in $(seq "$rounds"); do
  # A new change time on every file makes the next listing decode them all again, as the first
  # listing after a start does.
  touch "$folder"/*.mobileprovision
  list_once
  first_times+=("$wall")
  list_once
  repeated_times+=("$wall")
  repeated_requests+=("$request")
  start=$(now)
  sh -c 'for f in "$1"/*.mobileprovision; do "$2" cms -D -i "$f" >/dev/null; done' \
    sh "$folder" "$security"
  floor_times+=($(( $(now) - start )))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
first=$(median "${first_times[@]}")
repeated=$(median "${repeated_times[@]}")
repeated_request=$(median "${repeated_requests[@]}")
floor=$(median "${floor_times[@]}")
awk -v s="$first" -v p="$repeated" -v q="$repeated_request" -v f="$floor" -v n="$count" \
    -v r="$rounds" -v c="$(nproc)" 'BEGIN {
  printf "profiles: %d, rounds: %d, cores: %d (medians)\n", n, r, c
  printf "first listing:          %.1f ms, %.0f us per profile\n", s / 1e6, s / n / 1e3
  printf "repeated listing:       %.1f ms (the request alone, as curl times it: %.1f ms)\n", p / 1e6, q / 1e6
  printf "security loop (floor):  %.1f ms, %.0f us per profile\n", f / 1e6, f / n / 1e3
  printf "ratio first / floor:    %.3f (goal at most 0.05)\n", s / f
  printf "ratio repeated / floor: %.3f (goal at most 0.02)\n", p / f
}'
