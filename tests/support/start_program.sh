# Sourced by the test scripts that start the real program: writes its settings with a free port
# into <home>, starts <command...> with its output in <log>, and waits until it answers /ping (up
# to 30 s: the machine may be busy with the other tests). Sets port and pid. A port found free can
# be taken by another program before the service binds it (the kernel hands the same ports to
# outgoing connections of the tests beside this one): the service then ends with 75, and another
# port is tried. Fails, saying why, when the program ends at start otherwise.
# <log> holds the output of every attempt.
#   start_program <home> <log> <command...>
start_program() {
  local home="$1" log="$2" attempt status
  shift 2
  mkdir -p "$home/Public/tavro"
  # One log for every attempt: what a start does once (a first start's changes, say) stays in it
  # when a lost port race makes another attempt.
  : >"$log"
  for attempt in 1 2 3 4 5; do
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    echo "{\"port\":$port}" >"$home/Public/tavro/options.json"
    "$@" >>"$log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
      curl -sf "http://127.0.0.1:$port/ping" >/dev/null && return 0
      if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        pid=""
        [ "$status" -eq 75 ] && [ "$attempt" -lt 5 ] && continue 2
        echo "the program ended at start with status $status: $(cat "$log")" >&2
        return 1
      fi
      sleep 0.1
    done
    # Still running but silent: the caller's own /ping check says so.
    return 0
  done
}
