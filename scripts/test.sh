#!/usr/bin/env bash
# Builds and runs every test: the whole suite in the normal build and again
# (but the long drift runs) under AddressSanitizer + UndefinedBehaviorSanitizer,
# the unit tests in an unoptimised build, the threaded tests under
# ThreadSanitizer, and a short regression run of every fuzz target. Exits
# non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

configure() {  # <build dir> <cmake options...> (a later -DCMAKE_BUILD_TYPE wins)
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

run_tests() {  # <build dir> <ctest options...>
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
}

echo "== normal build"
configure build/release
cmake --build build/release --parallel "$jobs"
run_tests build/release

echo "== unit tests, unoptimised"
# Code that only works optimised (vectors passed between code built for
# different instruction sets, say) fails here.
configure build/debug -DCMAKE_BUILD_TYPE=Debug -DOVELITH_BENCHMARKS=OFF
cmake --build build/debug --parallel "$jobs" --target unit_tests
run_tests build/debug -L unit

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DOVELITH_ASAN=ON
cmake --build build/asan --parallel "$jobs"
# Everything but the long end-to-end drift runs on the manual clock: they are
# deterministic, run in the normal build, and their code paths are the unit
# tests' too; under the sanitizers they alone would take longer than the rest.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan -LE virtual

echo "== ThreadSanitizer (threaded tests)"
configure build/tsan -DOVELITH_TSAN=ON
cmake --build build/tsan --parallel "$jobs" --target threaded_tests
# ThreadSanitizer needs the address layout without extra randomisation. It
# slows the audio threads several times over, so a real-clock case that came
# up short on time gets one more run (a race reported in both fails).
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan --output-on-failure --parallel "$jobs" -L threaded --repeat until-pass:2

echo "== fuzz targets (regression)"
scripts/fuzz.sh

echo "All tests passed."
