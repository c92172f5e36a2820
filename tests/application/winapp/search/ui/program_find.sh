#!/bin/bash
# Searches a log in the real program on the current X display, driven by keys sent with xdotool:
# the find command opens the find dialog, the data page gets the bytes 55 53 42 43 typed into its
# boxes and Find Next selects the first row holding them (screenshot kept); find-next (Ctrl+G)
# moves on, find-previous (Ctrl+Shift+G) comes back to the same picture; an error search and a
# template search run to their outcome; the history file then holds the pattern and the next
# start offers it.
# Usage: program_find.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v compare >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
history=$XDG_DATA_HOME/Tarvo/Pelmor/finddata.his

settle_drawn=1
. "$(dirname "$0")/../../../../support/program/settle.sh"
# Two pictures that differ by at most a few thousand pixels (a caret, the outline's dashes)
# show the same rows.
alike() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" -lt 3000 ]; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0

start() {
  "$bin/pelmor" "$log" >"$home/run$1.out" 2>&1 &
  pid=$!
  # The window whose own name is the program's (a name search also matches the toolkit's
  # start-up windows, which go away).
  main=
  for _ in $(seq 1 80); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Pelmor ] && main=$w
    done
    [ -n "$main" ] && break
    sleep 0.25
  done
  [ -n "$main" ] || { echo "the main window did not come up"; exit 1; }
  settle "$home/start.png"
}
stop() {
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
# The find dialog, opened with the find command.
open_find() {
  finder=
  for _ in 1 2 3; do
    # The keys go to the main window once it has been clicked (its status bar).
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove $((X + 20)) $((Y + HEIGHT - 8)) click 1
    sleep 0.3
    xdotool key ctrl+f
    for _ in $(seq 1 20); do
      finder=$(xdotool search --onlyvisible --name '^Find$' 2>/dev/null | head -1)
      [ -n "$finder" ] && break 2
      sleep 0.25
    done
  done
  [ -n "$finder" ] || { fail "the find command showed no dialog"; return 1; }
  sleep 0.5
}
# Clicks at a point of the find dialog (it moves away from what it found).
click() {
  eval "$(xdotool getwindowgeometry --shell "$finder")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  sleep 0.4
}
# Opens the page choice and moves down by $1 entries from the page shown.
page() {
  click 183 26
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
  settle "$home/page.png" changed
}
# Find Next; the picture is taken once it settles (an animated outline may keep it moving).
find_next() {
  click 427 26
  settle "$1" changed
}

start 1
open_find || exit 1
page 1                 # the data page
click 29 148           # the first byte box
settle "$home/box.png"
xdotool type --delay 120 '55534243'
settle "$out/find-dialog.png" changed
find_next "$out/find-first.png"
xdotool key ctrl+g     # find-next, forwarded from the dialog to the main window
settle "$out/find-next.png" changed
alike "$out/find-first.png" "$out/find-next.png" && fail "find-next did not move"
xdotool key ctrl+shift+g
settle "$out/find-back.png" changed
alike "$out/find-first.png" "$out/find-back.png" || fail "find-previous did not come back to the first hit"
# The errors mode of the other-criteria page runs to its outcome (a hit or the not-found box).
page 1
xdotool key alt+e
find_next "$out/find-errors.png"
alike "$out/find-back.png" "$out/find-errors.png" && fail "the error search showed nothing"
xdotool key Return     # closes a message box, if the search ended with one
# The mass-storage template group: its first pattern is the command block wrapper.
page 2
find_next "$out/find-template.png"
alike "$out/find-errors.png" "$out/find-template.png" && fail "the template search showed nothing"
stop
if [ ! -f "$history" ] || ! od -An -tx1 -v "$history" | tr -d ' \n' | grep -q '0000000004000000555342' ; then
  fail "the history file does not hold the pattern"
fi

# The next start offers the pattern: Find Next on the data page searches for it at once.
start 2
open_find || exit 1
page 1
find_next "$out/find-again.png"
alike "$out/find-first.png" "$out/find-again.png" || fail "the offered pattern did not find the same row"
click 427 102          # Close: the dialog hides
# The floating buttons: the mouse rests on the hit row's transaction cell, the lower button finds
# the next transaction like it.
eval "$(xdotool getwindowgeometry --shell "$main")"
buttons=
for y in $(seq $((Y + 140)) 14 $((Y + 600))); do
  xdotool mousemove 120 "$y"
  sleep 0.1
  xdotool mousemove 122 "$y"
  sleep 1
  for w in $(xdotool search --onlyvisible --pid "$pid" '' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    [ "$WIDTH" = 20 ] && buttons=$w && break
  done
  [ -n "$buttons" ] && break
done
if [ -z "$buttons" ]; then
  fail "no floating buttons beside a transaction"
else
  settle "$home/before-like.png"
  eval "$(xdotool getwindowgeometry --shell "$buttons")"
  xdotool mousemove $((X + 10)) $((Y + HEIGHT - 10)) click 1
  settle "$out/find-like.png" changed
  alike "$home/before-like.png" "$out/find-like.png" && fail "the lower floating button found nothing"
fi
stop
echo "screenshots in $out"
[ "$failures" -eq 0 ]
