#!/usr/bin/env bash
# Installs what is missing (the test tools with the rest), builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# (offscreen), then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --all
# Outside readers the format tests compare with; their checks skip when the
# tools cannot be installed (no network, say).
export FK_NODE_TOOLS="$PWD/build/outside-tools"
tests/formats/install_outside_tools.sh || echo "outside format tools unavailable; their checks are skipped"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFK_SANITIZE=ON -DFK_TESTS=ON
cmake --build build/test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/test -j"$(nproc)" --output-on-failure --timeout 600
if [ -x fuzz/run_fuzz.sh ]; then
  fuzz/run_fuzz.sh
fi
