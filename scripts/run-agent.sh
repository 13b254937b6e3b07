#!/usr/bin/env bash
# The whole system on this machine: builds the agent, starts the reference supervision server
# (https on localhost with its own certificate, trusted inside the build's Wine prefix only),
# creates the demo parent account on the first run, enrols the agent with a one-time token and
# runs it under Wine until Ctrl-C. Open the printed address in a browser and sign in.
# Usage: scripts/run-agent.sh [port, default 8443]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
wanted_port=${1:-8443}

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brelmo-agent trust_ca

source scripts/wine-env.sh
brelmo_wine_start "$root/build/windows"

# Kept between runs: the server's database and certificate, the agent's identity, the login.
demo=$root/build/demo
mkdir -p "$demo"
chmod 700 "$demo"
server=(/usr/bin/python3 server/brelmo_server.py)
login=rodzic
if [ ! -s "$demo/demo-login.txt" ]; then
  password=$(openssl rand -base64 18 | tr -d '/+=' | cut -c1-16)
  printf '%s\n' "$password" | "${server[@]}" add-parent --data-dir "$demo/server-data" --login "$login" >/dev/null
  (umask 077; printf '%s\n' "$password" >"$demo/demo-login.txt")
fi
password=$(cat "$demo/demo-login.txt")

port=$wanted_port
if ! /usr/bin/python3 -c 'import socket,sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
  port=0  # taken: the server picks a free one
fi
server_pid=""
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  brelmo_wine_stop
}
trap cleanup EXIT
stopping=0
trap 'stopping=1' INT TERM
"${server[@]}" serve --data-dir "$demo/server-data" --host 127.0.0.1 --port "$port" --verbose \
  >"$demo/server.out" 2>"$demo/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^brelmo-server ' "$demo/server.out" 2>/dev/null && break; sleep 0.1; done
line=$(grep '^brelmo-server ' "$demo/server.out") || { cat "$demo/server.log"; exit 1; }
port=$(sed -n 's/.* port=\([0-9]*\).*/\1/p' <<<"$line")
authority=$(sed -n 's/.* authority=\([^ ]*\).*/\1/p' <<<"$line")
scripts/wine-run build/windows/trust_ca.exe "Z:${authority//\//\\}" </dev/null
base="https://localhost:$port"

# A fresh one-time token on every run; once the agent is enrolled it is simply not needed.
token=$("${server[@]}" enrolment-token --data-dir "$demo/server-data" --login "$login" --hours 1)

cat <<INFO

  Strona rodzica:  $base
  Login:           $login
  Hasło:           $password
  Certyfikat:      $authority
                   (the home server's own authority: import it in the browser, or accept the warning)

  The agent runs under Wine until Ctrl-C; its status lines follow.

INFO

# Test-agent mode ends after 600 s at most; the identity stays in its data directory, so the
# next run is the same device and the parent's page simply sees it reconnect.
# The agent runs in the background so that Ctrl-C interrupts the wait at once.
while [ "$stopping" = 0 ]; do
  BRELMO_AGENT_BOOTSTRAP_TOKEN=$token scripts/wine-run build/windows/brelmo-agent.exe --test-agent "$base" \
    "Z:${demo//\//\\}\\agent-data" 600 </dev/null &
  agent_pid=$!
  wait "$agent_pid" || true
  if [ "$stopping" = 0 ]; then agent_pid=""; sleep 1; fi
done
echo
echo "run-agent: stopping"
