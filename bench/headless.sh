# Sourced by the benchmark scripts: starts the headless program on a free port of this machine,
# with AHome as its home and the stand-ins of ABuild as Apple tools (or the tool root that
# BENCH_TOOL_ROOT names), and waits until it answers.
# Sets port and server (the program's process id); the caller stops it.
#   start_headless <home> <build folder> [program]
# The program is the tray application's "tavro --headless" unless "tavro-service" is named.
# A port found free can be taken by another program before the service binds it (other builds
# and tests share the machine): the service then ends, and another port is tried.
start_headless() {
  local home="$1" build="$2" program="${3:-tavro}" attempt
  local command=("$build/app/tavro" --headless)
  [ "$program" = tavro-service ] && command=("$build/app/tavro-service")
  mkdir -p "$home/Public/tavro"
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    printf '{"port":%d,"providerKeyColumn":3}' "$port" > "$home/Public/tavro/options.json"
    HOME="$home" TAVRO_TOOL_ROOT="${BENCH_TOOL_ROOT:-$build/standin/root}" "${command[@]}" 2>/dev/null &
    server=$!
    for _ in $(seq 50); do
      curl -s "http://127.0.0.1:$port/ping" >/dev/null && return 0
      kill -0 "$server" 2>/dev/null || continue 2
      sleep 0.1
    done
    echo "start_headless: the program did not answer /ping in 5 s" >&2
    return 1
  done
  echo "start_headless: the program could not listen on any port tried" >&2
  return 1
}
