#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config mold clang-format clang
  libgtest-dev xvfb
  openbox libxcb1-dev
  libsdl2-dev
  qtbase5-dev qttools5-dev-tools qttranslations5-l10n libqt5websockets5-dev libqt5svg5-dev
  libcurl4-openssl-dev zlib1g-dev libtinyxml2-dev
  libssl-dev openssl python3
  libqrcodegencpp-dev p7zip-full libspdlog-dev libfmt-dev
  libenet-dev libevent-dev
  libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libva-dev pci.ids
  libopus-dev libimgui-dev libsdl2-ttf-dev libfreetype-dev
  libisal-dev iproute2
  ffmpeg
  libfontconfig-dev fonts-wqy-microhei fonts-noto-cjk
  librsvg2-bin
  xdotool imagemagick x11-utils
  libdbus-1-dev dbus-daemon libpng-dev
  zenity xdg-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
