#!/usr/bin/env bash
# Builds Release and runs every benchmark (not part of CI). Extra arguments go
# to each benchmark binary, e.g. --benchmark_filter=flood.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --all
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DFK_TESTS=OFF -DFK_BENCH=ON
cmake --build build/bench -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# The glob also matches the bench_*_autogen folders, which are executable
# as directories: run regular executable files only.
for b in build/bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
