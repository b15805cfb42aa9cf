#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test (offscreen), then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFK_SANITIZE=ON -DFK_TESTS=ON
cmake --build build/test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/test -j"$(nproc)" --output-on-failure --timeout 600
if [ -x fuzz/run_fuzz.sh ]; then
  fuzz/run_fuzz.sh
fi
