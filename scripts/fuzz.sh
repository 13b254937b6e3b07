#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang and runs each for a while, starting
# from the committed seed corpus in fuzz/corpus/NAME; what a run finds is kept in
# build/fuzz/corpus/NAME (not committed). A crash stops the script with a failure.
# Usage: scripts/fuzz.sh [seconds per target, default 120]
# The test command runs it with a few seconds per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-120}
scripts/setup.sh
cmake --preset fuzz >/dev/null
targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build --preset fuzz --target "${targets[@]}"
for fuzzer in build/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  found="build/fuzz/corpus/$name"
  mkdir -p "$found" "build/fuzz/crashes/$name"
  echo "== $name for ${seconds}s"
  log="build/fuzz/$name.log"
  # Crash inputs go to build/fuzz/crashes, not into the source tree.
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name/" \
      "$found" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name failed (input kept in build/fuzz/crashes/$name)"
    exit 1
  fi
  grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units)" "$log" || true
done
