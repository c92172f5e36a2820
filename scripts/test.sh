#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Window tests run on a virtual display (Xvfb) when no display is there.
# PELMOR_BUILD_ONLY=1 stops after the build (CI builds first, then tests).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PELMOR_PRESET:-release}
jobs=${PELMOR_JOBS:-$(nproc)}
# The real-program runs take two processors each but mostly wait for windows: on fewer than four
# cores the suite still runs two of them side by side.
test_jobs=$(( jobs < 4 ? 4 : jobs ))

bash scripts/install-deps.sh
# CI builds treat warnings in our own code as errors.
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi
cmake --preset "$preset" -DPELMOR_WERROR="$werror" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
[ "${PELMOR_BUILD_ONLY:-}" = 1 ] && exit 0

# -noreset: by default the server resets whenever its last client leaves, and a test that
# connects in that moment cannot open the display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" -j "$test_jobs" "$@"
fi
exec ctest --preset "$preset" -j "$test_jobs" "$@"
