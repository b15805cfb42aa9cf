#!/usr/bin/env bash
# Installs the outside readers and writers the format tests compare with:
# ImageMagick, Debian's psd-tools (for /usr/bin/python3), and the Node
# packages ase-parser and ag-psd into a folder outside the repository
# (FK_NODE_TOOLS, default /work/tools-formats). Tests skip what is missing.
set -euo pipefail
node_dir="${FK_NODE_TOOLS:-/work/tools-formats}"
missing=()
[ -x /usr/bin/convert ] || missing+=(imagemagick)
/usr/bin/python3 -c "import psd_tools" 2>/dev/null || missing+=(python3-psd-tools)
command -v npm >/dev/null || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ ! -d "$node_dir/node_modules/ase-parser" ] || [ ! -d "$node_dir/node_modules/ag-psd" ]; then
  mkdir -p "$node_dir"
  npm install --silent --no-audit --no-fund --prefix "$node_dir" ase-parser ag-psd
fi
