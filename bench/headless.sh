# Sourced by the benchmark scripts: starts the headless program on a free port of this machine,
# with AHome as its home and the stand-ins of ABuild as Apple tools, and waits until it answers.
# Sets port and server (the program's process id); the caller stops it.
#   start_headless <home> <build folder>
start_headless() {
  local home="$1" build="$2"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$home/Public/tavro"
  printf '{"port":%d,"providerKeyColumn":3}' "$port" > "$home/Public/tavro/options.json"
  HOME="$home" TAVRO_TOOL_ROOT="$build/standin/root" "$build/app/tavro" --headless 2>/dev/null &
  server=$!
  for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/ping" >/dev/null && break; sleep 0.1; done
}
