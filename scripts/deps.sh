#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/deps.sh        what building and running the program need
#   scripts/deps.sh --all  those and what the tests, benchmarks and fuzzers
#                          need besides
set -euo pipefail
# Compilers and build tools; Qt 6 Core, Gui and Widgets (Gui's CMake
# package asks for OpenGL's headers) with the platform and image-format
# plugins and Qt's own Japanese texts; the libraries the program links
# (OpenCV core and imgproc, FFmpeg's for the video export, zlib, giflib,
# libimagequant, LZ4, libdeflate); the Japanese interface font.
RUN_PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev qt6-image-formats-plugins qt6-translations-l10n
  libopencv-core-dev libopencv-imgproc-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  zlib1g-dev libgif-dev libimagequant-dev liblz4-dev libdeflate-dev
  fonts-noto-cjk
)
# GoogleTest and Google Benchmark; clang with its sanitizer and fuzzer
# runtime for the fuzz targets; the outside readers that check what the
# program writes (Python with psd-tools, ImageMagick, ffprobe, poppler's
# PDF readers for the manual); the X server, input and clipboard tools of
# the end-to-end run.
TEST_PKGS=(
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-psd-tools imagemagick ffmpeg poppler-utils
  xvfb xauth xdotool xclip
)
PKGS=("${RUN_PKGS[@]}")
case "${1:-}" in
  "") ;;
  --all) PKGS+=("${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac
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
