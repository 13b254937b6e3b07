#!/usr/bin/env bash
# Soak: the real agent in normal mode under Wine against the test server (https and wss on
# localhost), with random faults, sampling memory, threads, handles and CPU every minute; prints
# the table and a verdict. Not part of the test command.
# Usage: scripts/soak.sh [minutes, default 60] [random seed]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
minutes=${1:-60}
seed=${2:-$RANDOM}
port=48443
build_dir=$root/build/soak

scripts/setup.sh
scripts/build_libjpeg_windows.sh
# A build of its own whose built-in server is the local test server.
cmake --preset windows -B "$build_dir" -DBRELMO_SERVER_BASE_ADDRESS="https://localhost:$port" >/dev/null
cmake --build "$build_dir" --target brelmo-agent trust_ca process_counts

source scripts/wine-env.sh
brelmo_wine_start "$build_dir"
/usr/bin/python3 bench/soak/soak.py "$build_dir" "$port" "$minutes" "$seed"
