#!/usr/bin/env bash
# Preview frame benchmark under Wine: builds preview_bench.exe and runs it on an Xvfb screen of
# 1920x1080 and then one of 2560x1440, printing per-stage medians, bytes per frame and the
# pipeline variants side by side. Under Wine the GDI copy and scaling are far slower than on
# Windows: compare the figures of one run with each other, not with absolute goals.
# Usage: scripts/bench.sh [frames per measurement, default 20]
#
# Installer benchmark: builds the installer and prints its size and the times of silent
# installs, reinstalls (also over a running agent) and uninstalls in a fresh Wine prefix.
# Usage: scripts/bench.sh installer [rounds, default 5]
#
# (BRELMO_BUILD_DIR picks another Windows build directory than build/windows.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bench=preview
if [ "${1:-}" = installer ]; then bench=installer; shift; fi
build_dir=${BRELMO_BUILD_DIR:-$root/build/windows}

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows -B "$build_dir" >/dev/null
source scripts/wine-env.sh

if [ "$bench" = installer ]; then
  cmake --build "$build_dir" --target brelmo-installer
  brelmo_wine_start "$build_dir"
  /usr/bin/python3 bench/installer/installer_bench.py "$(ls "$build_dir"/brelmo-agent-*-setup.exe)" "${1:-5}"
  exit 0
fi

frames=${1:-20}
cmake --build "$build_dir" --target preview_bench
output=$(mktemp /tmp/brelmo-bench.XXXXXX)
for screen in 1920x1080 2560x1440; do
  brelmo_wine_start "$build_dir" "$screen"
  echo "== preview benchmark on a ${screen} screen (display $DISPLAY)"
  # Into a file: Wine's helper processes inherit the output and would hold a pipe open.
  scripts/wine-run "$build_dir/preview_bench.exe" "$frames" </dev/null >"$output" 2>&1 || echo "preview_bench failed"
  brelmo_wine_stop
  wineserver -w </dev/null >/dev/null 2>&1 || true
  cat "$output"
  echo
done
rm -f "$output"
