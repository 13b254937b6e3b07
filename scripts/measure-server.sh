#!/usr/bin/env bash
# Measures the reference server with the real agent under Wine and headless Chromium: page
# load times, frame delay from the agent to the page (median of 20) and the server's memory
# while one agent streams for the given time. Takes about two minutes more than that time.
# Usage: scripts/measure-server.sh [streaming seconds, default 300]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brelmo-agent trust_ca

source scripts/wine-env.sh
brelmo_wine_start "$root/build/windows"
/usr/bin/python3 bench/server/measure_server.py "${1:-300}"
