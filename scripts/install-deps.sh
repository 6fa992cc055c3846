#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ovelith need.
# Quick when they are all there already; apt runs only for missing ones.
set -euo pipefail

packages=(
  appstream
  at-spi2-core
  clang
  cmake
  dbus-daemon
  desktop-file-utils
  dpkg-dev
  file
  ninja-build
  g++
  clang-format
  libgtest-dev
  libicu-dev
  libgmock-dev
  libpipewire-0.3-dev
  libspa-0.2-dev
  libspa-0.2-modules
  libbenchmark-dev
  libclang-rt-14-dev
  librubberband-dev
  libsndfile1-dev
  librsvg2-bin
  libsoxr-dev
  lintian
  pipewire
  pipewire-bin
  pkg-config
  python3
  python3-pyatspi
  qt6-base-dev
  qt6-l10n-tools
  qt6-tools-dev
  qt6-wayland
  x11-utils
  xvfb
  fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
