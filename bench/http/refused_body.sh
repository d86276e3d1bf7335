#!/usr/bin/env bash
# Resident memory of the headless program before and after it refuses large request bodies: one
# 100 MB body with a length, one sent chunked, and the same with a 2 MiB body.
# Usage: bench/http/refused_body.sh   (after scripts/build; needs curl)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/Public/tavro"
port=$((20000 + RANDOM % 40000))
echo "{\"port\":$port}" >"$HOME/Public/tavro/options.json"
"$root/build/app/tavro" --headless 2>"$work/tavro.log" &
server=$!
for _ in $(seq 1 200); do
  curl -s "http://127.0.0.1:$port/ping" >/dev/null && break
  sleep 0.05
done

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server/status"; }
post() { # file, extra curl options...
  local file="$1"
  shift
  curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    --data-binary @"$file" "$@" "http://127.0.0.1:$port/xcode/frameworks"
}

head -c $((100 * 1000 * 1000)) /dev/zero | tr '\0' ' ' >"$work/100MB"
head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' ' ' >"$work/2MiB"

idle=$(rss_kb)
echo "| Request | Answer | Resident memory after |"
echo "|---|---|---|"
echo "| (idle) | | $((idle / 1024)) MB |"
for body in 100MB 2MiB; do
  code=$(post "$work/$body")
  echo "| $body with Content-Length | $code | $(($(rss_kb) / 1024)) MB |"
  code=$(post "$work/$body" -H 'Transfer-Encoding: chunked')
  echo "| $body chunked | $code | $(($(rss_kb) / 1024)) MB |"
done
