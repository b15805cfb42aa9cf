#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFK_TESTS=OFF
cmake --build build/release --target framekiln -j"$(nproc)"
exec build/release/src/framekiln "$@"
