#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Window tests run on a virtual display (Xvfb) when no display is there.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PELMOR_PRESET:-release}
jobs=${PELMOR_JOBS:-$(nproc)}

bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

run_tests() { ctest --preset "$preset" -j "$jobs" "$@"; }
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$(declare -f run_tests); preset=$preset jobs=$jobs; run_tests $*"
else
  run_tests "$@"
fi
