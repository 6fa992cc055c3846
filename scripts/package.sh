#!/usr/bin/env bash
# Builds the Debian package build/release/package/ovelith_<version>_<arch>.deb
# from the optimised build in build/release: the program stripped, its
# desktop entry, metainfo, icons, manual page and the PipeWire fragment, with
# dependencies computed from the libraries it links. Install it with
#     sudo apt install ./build/release/package/ovelith_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release --parallel "$(nproc)"
(cd build/release && cpack)
