#!/usr/bin/env bash
# The agent's test mode alone: builds the Windows executable, starts the scriptable test
# double (server/brelmo_server.py --test-mode) and runs the real agent under Wine in
# test-agent mode against it, printing the agent's status lines.
# Usage: scripts/run-test-agent.sh [seconds] [--http-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brelmo-agent

source scripts/wine-env.sh
brelmo_wine_start "$root/build/windows"

run_dir=$(mktemp -d /tmp/brelmo-run.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  brelmo_wine_stop
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 server/brelmo_server.py --test-mode --host 127.0.0.1 --port "$port" >"$run_dir/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

echo "agent: test-agent mode for ${seconds}s against http://127.0.0.1:$port, data in $run_dir/agent"
scripts/wine-run build/windows/brelmo-agent.exe --test-agent "http://127.0.0.1:$port" \
  "Z:${run_dir//\//\\}\\agent" "$seconds" "$@" </dev/null
echo "agent: day log:"
cat "$run_dir"/agent/logs/*.log
