#!/usr/bin/env bash
# Idle cost of the agent under Wine, over the link and over HTTPS, beside an empty Win32 program
# with a message loop in the same prefix. Usage: scripts/bench-idle.sh [seconds, default 90]
# (BRELMO_AGENT_EXE measures another agent executable, e.g. an older build.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-90}
build_dir=$root/build/windows

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target brelmo-agent empty_app

source scripts/wine-env.sh
brelmo_wine_start "$build_dir"
/usr/bin/python3 bench/idle/idle_cpu.py "${BRELMO_AGENT_EXE:-$build_dir/brelmo-agent.exe}" "$build_dir/empty_app.exe" "$seconds"
