#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev qt6-image-formats-plugins qt6-translations-l10n
  libopencv-core-dev libopencv-imgproc-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  zlib1g-dev libgif-dev libimagequant-dev liblz4-dev libdeflate-dev
  libgtest-dev libbenchmark-dev
  fonts-noto-cjk
  clang libclang-rt-14-dev
  python3 python3-psd-tools imagemagick ffmpeg
  xvfb xauth xdotool xclip
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
