#!/bin/bash
# The error search of the real program over a capture whose device behind a hub has an endpoint
# of unknown type: the find dialog's errors mode (every check ticked), Find Next from the log's
# first row; the transfer-type prompt comes for that endpoint, Interrupt and OK are chosen, and
# the search goes on to its outcome: from the first row it has searched the whole log, so the
# not-found message comes without the question whether to go on from the start, and with no second
# prompt for the same endpoint; the program stays alive and its stderr holds no report of a crash.
# Screenshots kept.
# Usage: program_error_search.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool import convert xprop; do command -v "$tool" >/dev/null || exit 77; done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
settle_drawn=1
. "$(dirname "$0")/../../../../support/program/settle.sh"
fail() { echo "FAIL: $*"; exit 1; }

# The id of the visible window of the program named (a pattern) $1, waited for 30 s at most;
# with $2 = gone, waits until there is none.
await() {
  local w
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended (stderr: $(tail -c 400 "$home/err"))"
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1)
    if [ "${2:-}" = gone ]; then [ -z "$w" ] && return 0; else [ -n "$w" ] && echo "$w" && return 0; fi
    sleep 0.25
  done
  return 1
}
# Clicks at a point of window $1: $2 from its left edge, $3 from its top edge (from its bottom
# edge when negative).
click_in() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local y=$3
  [ "$y" -lt 0 ] && y=$((HEIGHT + y))
  xdotool mousemove $((X + $2)) $((Y + y)) click 1
  sleep 0.4
}

"$bin/pelmor" "$log" >"$home/out" 2>"$home/err" &
pid=$!
main=$(await '^Pelmor - ') || fail "the main window did not come up"
settle "$home/start.png"
click_in "$main" 300 200   # a row of the log, then its first row
xdotool key ctrl+Home
settle "$home/first-row.png" changed
xdotool key ctrl+f
finder=$(await '^Find$') || fail "the find command showed no dialog"
xdotool windowraise "$finder"
sleep 0.5
click_in "$finder" 183 26  # the page choice: from the transaction page to the other criteria
xdotool key Down Down Return
settle "$home/page.png" changed
click_in "$finder" 21 124  # errors, every check ticked
settle "$out/error-search-dialog.png"
click_in "$finder" 427 26  # Find Next
prompt=$(await '^Transfer Type$') || fail "the error search asked nothing about the endpoint of unknown type"
settle "$out/error-search-prompt.png"
click_in "$prompt" 21 -107 # Interrupt
settle "$out/error-search-interrupt.png" changed
eval "$(xdotool getwindowgeometry --shell "$prompt")"
click_in "$prompt" $((WIDTH - 64)) -26 # OK
await '^Transfer Type$' gone || fail "the prompt stayed after OK"
# The search goes on to the log's end: no hit there, and as it began at the first row it ends
# with the not-found message (the message's text is photographed).
message=$(await '^Pelmor$') || fail "after OK the search came to no outcome (waited 30 s)"
settle "$out/error-search-outcome.png"
[ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name '^Transfer Type$' 2>/dev/null)" ] ||
  fail "the endpoint answered once was asked about again"
xdotool windowactivate --sync "$message" 2>/dev/null
xdotool key Return
await '^Pelmor$' gone || fail "the outcome's message did not close"
sleep 1
[ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name '^Pelmor$' 2>/dev/null)" ] ||
  fail "a second message followed the not-found message (a question to go on from the start?)"
# The program is still there.
settle "$home/after.png"
kill -0 "$pid" 2>/dev/null || fail "the program ended after the search"
! grep -qiE 'segmentation|SIGSEGV|abort' "$home/err" || fail "stderr: $(cat "$home/err")"
echo "screenshots in $out"
