#!/usr/bin/env bash
# Builds everything and runs every test: the portable code natively under AddressSanitizer and
# UBSan, then the Windows programs under Wine (with an Xvfb display) and the end-to-end tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

echo "== native build (sanitizers)"
cmake --preset native >/dev/null
cmake --build --preset native
echo "== native tests"
ctest --preset native

echo "== fuzzing, a few seconds per target"
scripts/fuzz.sh 8

echo "== Windows build"
scripts/build_libjpeg_windows.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

source scripts/wine-env.sh
brelmo_wine_start "$root/build/windows"
echo "== Windows tests under Wine (display $DISPLAY)"
ctest --preset windows
