#!/bin/bash
# The find command of the real program under a window manager: the find dialog comes up in front
# of the main window, which stays the active window and keeps the keyboard (Ctrl+End right after
# the find command scrolls the log to its end); a click into the dialog makes it the active one,
# and the find command given there (its shortcut) hands the activation back to the main window.
# Usage: program_find_focus.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, openbox, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool import compare xprop openbox; do command -v "$tool" >/dev/null || exit 77; done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
. "$(dirname "$0")/find_run_setup.sh"
# Waits (10 s at most) until the window $1 is the active one.
await_active() {
  for _ in $(seq 1 40); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
    sleep 0.25
  done
  return 1
}
active_name() { xdotool getwindowname "$(xdotool getactivewindow 2>/dev/null)" 2>/dev/null; }

"$bin/pelmor" "$log" >"$home/out" 2>"$home/err" &
pid=$!
main=$(await '^Pelmor - ') || { echo "FAILED: the main window did not come up"; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null
settle "$home/start.png"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log, then its first row
sleep 0.5
xdotool key ctrl+Home
settle "$out/focus-first-row.png" changed

xdotool key ctrl+f
finder=$(await '^Find$') || { echo "FAILED: the find command showed no dialog"; exit 1; }
settle "$out/focus-find-shown.png"
await_active "$main" || fail "after the find command the active window is \"$(active_name)\", not the main window"
xdotool key ctrl+End
settle "$out/focus-end.png" changed
differ "$out/focus-find-shown.png" "$out/focus-end.png" ||
  fail "Ctrl+End after the find command did not reach the log (it stayed at its first row)"

# A click into the dialog (an empty spot below its buttons) activates it; the find command there
# hands the activation back.
eval "$(xdotool getwindowgeometry --shell "$finder")"
xdotool mousemove $((X + WIDTH - 20)) $((Y + HEIGHT - 45)) click 1
await_active "$finder" || fail "a click into the find dialog left \"$(active_name)\" active"
xdotool key ctrl+f
await_active "$main" || fail "the find command in the dialog left \"$(active_name)\" active, not the main window"
[ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name '^Find$' 2>/dev/null)" ] ||
  fail "the find dialog went away"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
! grep -qiE 'critical|assert|segmentation' "$home/err" || fail "stderr: $(cat "$home/err")"
echo "screenshots in $out"
[ "$failures" -eq 0 ]
