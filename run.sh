#!/usr/bin/env bash
# Installs what building and running need (if missing), builds a Release
# build in the checkout and starts the program in the folder this was called
# from, so its file dialogs open there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFK_TESTS=OFF
cmake --build "$here/build/release" --target framekiln -j"$(nproc)"
exec "$here/build/release/src/framekiln" "$@"
