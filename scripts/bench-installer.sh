#!/usr/bin/env bash
# Installer benchmark under Wine: builds the installer and prints its size and the times of
# silent installs, reinstalls and uninstalls in a fresh Wine prefix (about 8 s to create).
# Usage: scripts/bench-installer.sh [rounds, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rounds=${1:-5}
build_dir=${BRELMO_BUILD_DIR:-$root/build/windows}

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target brelmo-installer

source scripts/wine-env.sh
brelmo_wine_start "$build_dir"
installer=$(ls "$build_dir"/brelmo-agent-*-setup.exe)
/usr/bin/python3 bench/installer/installer_bench.py "$installer" "$rounds"
