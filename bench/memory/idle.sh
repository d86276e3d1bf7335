#!/usr/bin/env bash
# Idle memory of the two programs side by side: tavro-service, and the tray application serving
# headless (tavro --headless). Each is started in a home of its own, asked for /ping once, left
# idle for a few seconds, and read from /proc/<pid>/smaps_rollup: resident (Rss), proportional
# (Pss) and private (Private_Clean + Private_Dirty) memory. The rounds alternate the programs;
# the figures are the medians.
#   bench/memory/idle.sh [rounds] [idle seconds]     (after scripts/build)
set -euo pipefail
rounds="${1:-5}"
idle="${2:-5}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
. "$root/bench/headless.sh"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# Prints "rss pss private" in kB for process $1.
measure() {
  awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_(Clean|Dirty):/ {v+=$2}
       END {print r, p, v}' "/proc/$1/smaps_rollup"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

programs=(tavro-service tavro)
for round in $(seq "$rounds"); do
  # The order switches every round, so that neither program always runs on a warmer cache.
  order=("${programs[@]}")
  [ $((round % 2)) -eq 0 ] && order=(tavro tavro-service)
  for program in "${order[@]}"; do
    home="$work/$program-$round"
    start_headless "$home" "$build" "$program"
    curl -s "http://127.0.0.1:$port/ping" >/dev/null
    sleep "$idle"
    measure "$server" >>"$work/$program.txt"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=""
  done
done

printf '| Program | resident (Rss) | proportional (Pss) | private (Private_Clean + Private_Dirty) |\n'
printf '|---|---|---|---|\n'
for program in tavro-service tavro; do
  label="\`$program\`"
  [ "$program" = tavro ] && label='`tavro --headless`'
  row="| $label"
  for column in 1 2 3; do
    value="$(cut -d' ' -f"$column" "$work/$program.txt" | median)"
    row="$row | $(awk -v k="$value" 'BEGIN {printf "%.1f MB", k / 1024}')"
  done
  echo "$row |"
done
echo
for program in tavro-service tavro; do
  echo "$program rounds (Rss Pss private, kB): $(tr '\n' ';' <"$work/$program.txt")"
done
