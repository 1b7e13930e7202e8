#!/usr/bin/env bash
# The whole system on this computer: tolvane-relay on 127.0.0.1 serving the
# viewer page, and the agent on the current X display pointed at it.
# Usage: scripts/run-local.sh [BUILD_DIR]   (make run calls it after building)
# TOLVANE_PORT picks the relay's port (default 8443; 0 lets the system choose).
#
# The agent keeps tolvane.json and its session log beside its executable, so
# it runs from a copy in BUILD_DIR/run: the configuration of this local setup
# (server ws://127.0.0.1:PORT) never lands beside build/tolvane, whose folder
# then stays what a person would run against a real server. The relay's
# device database and log live in the same folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
port=${TOLVANE_PORT:-8443}
run="$build/run"
mkdir -p "$run"

for program in tolvane tolvane-relay; do
  if [ ! -x "$build/$program" ]; then
    echo "$build/$program is missing: run make build first." >&2
    exit 1
  fi
done
cp -p "$build/tolvane" "$run/tolvane.new" && mv -f "$run/tolvane.new" "$run/tolvane"

relay_pid=""
agent_pid=""
stop() {
  trap - INT TERM EXIT
  # The agent first, so that it does not see its server go; a question it
  # has open on the screen (a zenity child) goes with it.
  for pid in $agent_pid $relay_pid; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The relay dies with this script even if the script itself is killed hard.
: >"$run/relay.log"
setpriv --pdeathsig TERM -- "$build/tolvane-relay" --listen "127.0.0.1:$port" --web-root "$root/web" \
  --db "$run/tolvane-relay.db" >>"$run/relay.log" 2>&1 &
relay_pid=$!

# The relay writes "event=listening ... port=N" once it accepts connections.
bound=""
for _ in $(seq 100); do
  bound=$(sed -n 's/.*event=listening.* port=\([0-9]*\).*/\1/p' "$run/relay.log" | head -n 1)
  [ -n "$bound" ] && break
  if ! kill -0 "$relay_pid" 2>/dev/null; then
    echo "tolvane-relay did not start:" >&2
    cat "$run/relay.log" >&2
    [ "$port" = 0 ] || echo "Another port: TOLVANE_PORT=8444 make run" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$bound" ]; then
  echo "tolvane-relay did not start listening within 10 seconds; its log is $run/relay.log." >&2
  exit 1
fi
server="ws://127.0.0.1:$bound/ws/remote"

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  if [ -z "${DISPLAY:-}" ]; then why="no DISPLAY is set"; else why="cannot open display $DISPLAY"; fi
  echo "No X display ($why): starting the relay alone."
  echo "Point an agent at it with: $build/tolvane -server $server"
  echo "Open http://127.0.0.1:$bound/ in a browser (relay log: $run/relay.log). Ctrl+C stops the relay."
  wait "$relay_pid" || true
  relay_pid=""
  echo "tolvane-relay stopped; its log is $run/relay.log." >&2
  exit 1
fi

echo "Open http://127.0.0.1:$bound/ in a browser (relay log: $run/relay.log). Ctrl+C stops both."
# The agent reads this terminal: its banner shows the device ID and PIN, and
# "e" typed here ends a session. Started in the background (which ignores
# Ctrl+C) so that the script's trap stops both programs at once.
"$run/tolvane" -server "$server" <&0 &
agent_pid=$!
wait "$agent_pid" || true
agent_pid=""
