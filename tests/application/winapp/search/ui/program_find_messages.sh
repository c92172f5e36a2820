#!/bin/bash
# The messages and questions of a search started from the find dialog, in the real program under a
# window manager: a data search for a text the log does not hold, from a row in the middle of the
# log, asks whether to search again from the beginning, and its Yes brings "No match was found.";
# the question, the message and the message of a further search each belong to the find dialog
# and stay in front of it when the dialog is clicked (it takes no input while they are up).
# Usage: program_find_messages.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, openbox, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool import compare xprop xwininfo openbox; do command -v "$tool" >/dev/null || exit 77; done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
. "$(dirname "$0")/find_run_setup.sh"
# Waits (10 s at most) until no visible window of the program is named (a pattern) $1.
await_gone() {
  for _ in $(seq 1 40); do
    [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.25
  done
  return 1
}
# Clicks the find dialog at ($1, $2) inside its client area.
click_finder() {
  local x y
  x=$(xwininfo -id "$finder" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$finder" | sed -n 's/.*Absolute upper-left Y: *//p')
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
  sleep 0.4
}
# The topmost window the window manager stacks.
topmost() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*[ ,]//'; }
# The message or question $1 (a window) belongs to the find dialog and stays in front of it when
# the dialog is clicked (an empty spot below its buttons); $2 names it in the failures.
check_over_finder() {
  local owner
  owner=$(xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
  [ "$((owner))" = "$((finder))" ] || fail "$2 belongs to window $owner, not to the find dialog ($finder)"
  eval "$(xdotool getwindowgeometry --shell "$finder")"
  xdotool mousemove $((X + WIDTH - 20)) $((Y + HEIGHT - 45)) click 1
  sleep 0.8
  [ "$(($(topmost)))" = "$(($1))" ] || fail "after a click into the find dialog $2 is behind it"
}

"$bin/pelmor" "$log" >"$home/out" 2>"$home/err" &
pid=$!
main=$(await '^Pelmor - ') || { echo "FAILED: the main window did not come up"; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null
settle "$home/start.png"
xdotool key ctrl+f
finder=$(await '^Find$') || { echo "FAILED: the find command showed no dialog"; exit 1; }
settle "$home/shown.png"

# The data page (the second entry of the page list), its text form, the text USBS.
click_finder 184 26
settle "$home/pages.png" changed
xdotool key Down Return
settle "$home/data-page.png" changed
click_finder 263 119
click_finder 184 147
xdotool type USBS
settle "$out/messages-pattern.png"

# Find Next from a row in the middle of the log: the question to search again from the
# beginning, then (Yes) the not-found message.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 120)) $((Y + HEIGHT / 2)) click 1   # left of the find dialog
sleep 0.5
click_finder 427 26
question=$(await '^Pelmor$') || { echo "FAILED: no question after Find Next from the middle"; exit 1; }
settle "$out/messages-question.png"
check_over_finder "$question" "the question to search again from the beginning"
settle "$out/messages-question-clicked.png"
xdotool key Return
message=
for _ in $(seq 1 40); do
  message=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Pelmor$' 2>/dev/null | grep -vx "$question" | head -1)
  [ -n "$message" ] && break
  sleep 0.25
done
[ -n "$message" ] || { echo "FAILED: no message after Yes to searching from the beginning"; exit 1; }
[ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name '^Pelmor$' 2>/dev/null | grep -x "$question")" ] ||
  fail "Enter (Yes) left the question open"
settle "$out/messages-not-found.png"
check_over_finder "$message" "the not-found message"
settle "$out/messages-not-found-clicked.png"
xdotool key Return
await_gone '^Pelmor$' || fail "Enter left the not-found message open"

# Find Next once more (the search goes on from where the last one ended): its message in the same way.
click_finder 427 26
message=$(await '^Pelmor$') || { echo "FAILED: no message after the second Find Next"; exit 1; }
check_over_finder "$message" "the message of the second search"
xdotool key Escape
await_gone '^Pelmor$' || fail "Escape left the message of the second search open"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
! grep -qiE 'critical|assert|warning|segmentation' "$home/err" || fail "stderr: $(cat "$home/err")"
echo "screenshots in $out"
[ "$failures" -eq 0 ]
