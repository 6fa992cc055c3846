#!/usr/bin/env bash
# Makes packaging/desktop/screenshot.png, the picture of the console that
# the AppStream metainfo and the README show: the program's own offscreen
# snapshot run, in English, on the virtual audio system (one strip on the
# virtual microphone, System Audio playing its demo signal).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
QT_QPA_PLATFORM=offscreen OVELITH_AUDIO=virtual LANGUAGE=en XDG_RUNTIME_DIR="$scratch" \
    build/release/app/ovelith --snapshot "$scratch" 3 >/dev/null
install -m 0644 "$scratch/ovelith-screenshot.png" packaging/desktop/screenshot.png
echo "Wrote packaging/desktop/screenshot.png"
