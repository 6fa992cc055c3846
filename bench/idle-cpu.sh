#!/usr/bin/env bash
# CPU use of the whole console at rest: the window open offscreen, the
# mixer running on the virtual audio system (real-time clocks) with one strip
# on the virtual microphone, meters moving, nothing touched. Prints the
# process CPU time over the measured stretch as a percentage of one core.
#
# Usage: bench/idle-cpu.sh [build dir] [seconds]   (default build/release, 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-30}
warmup=5
ovelith="$build/app/ovelith"
[[ -x "$ovelith" ]] || { echo "no $ovelith: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Its own runtime directory, so that a console already running is left alone.
XDG_RUNTIME_DIR=$scratch QT_QPA_PLATFORM=offscreen OVELITH_AUDIO=virtual \
  "$ovelith" --snapshot "$scratch" $((warmup + seconds + 60)) >/dev/null &
pid=$!

cpu_ticks() {  # utime + stime of the whole process, in clock ticks
  awk '{ print $14 + $15 }' "/proc/$pid/stat"
}

sleep "$warmup"
before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks)
end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true

hz=$(getconf CLK_TCK)
awk -v ticks=$((after - before)) -v hz="$hz" -v start="$start" -v end="$end" 'BEGIN {
  elapsed = end - start
  printf "idle console: %.2f s CPU in %.1f s = %.2f %% of one core (target <= 2 %%)\n",
    ticks / hz, elapsed, 100 * ticks / hz / elapsed
}'
