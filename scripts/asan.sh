#!/usr/bin/env bash
# Builds the tree with the address and undefined-behaviour sanitizers (`asan` preset, Debug) and
# runs the whole suite under them: unit, window and real-program tests and the fuzz replays. Any
# report fails its test: undefined behaviour stops the program at once (-fno-sanitize-recover),
# leaks fail it at exit. The sanitizer options, with the leak suppressions of the desktop
# libraries (tests/asan.supp), come from the `asan` test preset, so a plain
# `ctest --preset asan` runs the same way.
#
#   scripts/asan.sh [ctest arguments...]      the whole tree, the whole suite
#   PELMOR_ASAN_SCOPE=program scripts/asan.sh  only the program, its plug-ins and the fuzz replay
#                                               drivers, and the tests that start the real program
#                                               and replay the kept fuzz inputs (the CI stage)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELMOR_JOBS:-$(nproc)}
scope=${PELMOR_ASAN_SCOPE:-all}
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

bash scripts/install-deps.sh
cmake --preset asan -DPELMOR_WERROR="$werror" >/dev/null
filter=()
if [ "$scope" = program ]; then
  # Every target of the tree but the test programs: the program folder (host, core module,
  # plug-ins, data, the software unit) and the replay drivers. A program test whose plug-in is
  # missing would skip, not fail, so nothing is picked by name.
  mapfile -t targets < <(ninja -C build/asan -t targets | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p' |
                         grep -Ev '(_tests?|^pelmor_pch_test(_wx)?|^thread_tests|^test|^(all|clean|help|edit_cache|rebuild_cache))$')
  cmake --build --preset asan -j "$jobs" --target "${targets[@]}"
  filter=(-R '(^|_)program_|^fuzz_replay_')
else
  cmake --build --preset asan -j "$jobs"
fi

# The real-program runs allow each of their steps three times as long: the sanitized program starts
# and answers many times slower, the more so on a busy machine.
export PELMOR_STEP_SCALE=${PELMOR_STEP_SCALE:-3}
# -noreset: by default the server resets whenever its last client leaves, and a test that
# connects in that moment cannot open the display.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset asan -j "$jobs" "${filter[@]}" "$@"
fi
exec ctest --preset asan -j "$jobs" "${filter[@]}" "$@"
