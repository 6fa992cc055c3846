#!/usr/bin/env bash
# Builds the console (installing what it needs) and starts it.
#
# On PipeWire when a daemon answers (OVELITH_AUDIO unset or "pipewire"); if
# the companion devices are missing there, says how to install them. With no
# daemon, on the embedded virtual audio system with its demo devices. With
# no display at all, runs the console offscreen for a few seconds of virtual
# audio and writes a screenshot and a WAV recording of the mix into the
# current directory. Arguments are passed on to ovelith.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/release" --parallel "$(nproc)" --target ovelith
ovelith="$root/build/release/app/ovelith"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  seconds=5
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the console offscreen"
  echo "for $seconds seconds on the virtual audio system, with the mixer on and one strip on the"
  echo "virtual microphone, then writing a screenshot and a recording of the mix here."
  QT_QPA_PLATFORM=offscreen OVELITH_AUDIO=virtual exec "$ovelith" --snapshot "$PWD" "$seconds" "$@"
fi

if [[ "${OVELITH_AUDIO:-pipewire}" == pipewire ]]; then
  if timeout 5 pw-cli info 0 >/dev/null 2>&1; then
    if ! timeout 5 pw-cli ls Node 2>/dev/null | grep -q 'QuorvaneInternalDevice_UID'; then
      echo "PipeWire runs, but Ovelith's companion devices are missing (the window says"
      echo "\"Mixer-Gerät nicht verfügbar\"). Install them once with"
      echo "    $root/packaging/pipewire/install.sh"
      echo "and restart PipeWire as that script says."
    fi
  elif [[ -z "${OVELITH_AUDIO:-}" ]]; then
    echo "No PipeWire daemon answers: using the embedded virtual audio system with its demo devices."
  fi
fi
exec "$ovelith" "$@"
