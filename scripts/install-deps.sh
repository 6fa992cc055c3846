#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ovelith need.
# Quick when they are all there already; apt runs only for missing ones.
set -euo pipefail

packages=(
  cmake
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
  librubberband-dev
  libsndfile1-dev
  libsoxr-dev
  pipewire
  pipewire-bin
  pkg-config
  qt6-base-dev
  qt6-wayland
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
