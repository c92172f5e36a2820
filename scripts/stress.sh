#!/usr/bin/env bash
# Repeats the suites whose code starts threads (CTest label `threads`) many times, in parallel
# and optionally under extra CPU load, to shake out orderings a single run does not hit.
#
#   scripts/stress.sh [REPEATS] [PRESET] [LOAD] [ctest arguments...]
#
# REPEATS: runs of every test, stopping a test at its first failure (default 100).
# PRESET:  build to use, built first if needed (default release; tsan runs under ThreadSanitizer).
# LOAD:    busy loops started in the background for the duration (default 0).
# Further arguments go to ctest (e.g. -R usbdb, -E _slow; test programs, see the README). PELMOR_STRESS_JOBS sets the
# number of tests run at once (default twice the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-100}
preset=${2:-release}
load=${3:-0}
shift $(( $# < 3 ? $# : 3 ))
jobs=${PELMOR_JOBS:-$(nproc)}

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target thread_tests -j "$jobs"

loaders=()
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  loaders+=($!)
done

run=(ctest --preset "$preset" -L threads --repeat "until-fail:$repeats" -j "${PELMOR_STRESS_JOBS:-$((2 * $(nproc)))}"
     --output-on-failure "$@")
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}"
else
  "${run[@]}"
fi
