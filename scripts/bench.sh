#!/usr/bin/env bash
# Preview frame benchmark under Wine: builds preview_bench.exe and runs it on an Xvfb screen of
# 1920x1080 and then one of 2560x1440, printing per-stage medians, bytes per frame and the
# pipeline variants side by side. Under Wine the GDI copy and scaling are far slower than on
# Windows: compare the figures of one run with each other, not with absolute goals.
# Usage: scripts/bench.sh [frames per measurement, default 20]
# (BRELMO_BUILD_DIR picks another Windows build directory than build/windows.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
frames=${1:-20}
build_dir=${BRELMO_BUILD_DIR:-$root/build/windows}

scripts/setup.sh
scripts/build_libjpeg_windows.sh
cmake --preset windows -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target preview_bench

source scripts/wine-env.sh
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
