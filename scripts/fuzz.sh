#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build/fuzz and
# runs them.
#   scripts/fuzz.sh               the regression check: each target for a short,
#                                 fixed number of runs from its seed corpus
#   scripts/fuzz.sh SECONDS       each target for SECONDS, growing its corpus in
#                                 build/fuzz/corpus/<target>
# Exits non-zero on the first target that finds a fault; the input that
# broke it is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-}
# Runs per target in the regression check: a few seconds each.
declare -A regressionRuns=(
  [MixKernel]=2000
  [InputRing]=10000
  [MonitorRing]=1000
  [PitchProcessor]=1000
  [AudioConverter]=2000
  [WavReader]=2000
)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVELITH_FUZZ=ON \
  -DBUILD_TESTING=OFF -DOVELITH_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz --parallel "$(nproc)" --target fuzzers

mkdir -p build/fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
for target in MixKernel InputRing MonitorRing PitchProcessor AudioConverter WavReader; do
  seeds=tests/fuzz/corpus/$target
  if [ -n "$seconds" ]; then
    corpus=build/fuzz/corpus/$target
    limit=(-max_total_time="$seconds")
  else
    # New inputs go to a scratch directory: the regression check leaves the tree alone.
    corpus=$(mktemp -d)
    limit=(-runs="${regressionRuns[$target]}")
  fi
  mkdir -p "$corpus"
  log=build/fuzz/findings/$target.log
  status=0
  build/fuzz/tests/fuzz/${target}_fuzz "${limit[@]}" -artifact_prefix=build/fuzz/findings/"$target"- \
    -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  [ -z "$seconds" ] && rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "$target found a fault (exit $status); see build/fuzz/findings/" >&2
    exit 1
  fi
  echo "$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
done
echo "All fuzz targets passed."
