#!/usr/bin/env bash
# Builds the suites whose code starts threads (CTest label `threads`) with ThreadSanitizer and
# runs them; any report fails the run (halt_on_error, set by the `tsan` test preset).
# Only those test programs and what they need are built (build preset target `thread_tests`).
# The million-item tests (label `slow`) are left to the main suite (test preset filter): under
# the sanitizer they take minutes each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELMOR_JOBS:-$(nproc)}
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

bash scripts/install-deps.sh
cmake --preset tsan -DPELMOR_WERROR="$werror" >/dev/null
cmake --build --preset tsan -j "$jobs"
[ "${PELMOR_BUILD_ONLY:-}" = 1 ] && exit 0

# -noreset: by default the server resets whenever its last client leaves, and a test that
# connects in that moment cannot open the display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset tsan -j "$jobs" "$@"
fi
exec ctest --preset tsan -j "$jobs" "$@"
