#!/bin/bash
# Searches a log in the real program on the current X display, driven by keys sent with xdotool:
# the find command opens the find dialog, the data page gets the bytes 55 53 42 43 typed into its
# boxes (a Tab after each) and Find Next selects the first row holding them (screenshot kept);
# Ctrl+A in a box leaves the log alone; find-next (Ctrl+G) moves on, find-previous (Ctrl+Shift+G)
# comes back to the same picture; from the log's last row find-next offers to go on from the start
# and finds the first hit again; the bytes retyped over the pattern with box 5 left empty and four
# more bytes after it find the wrapper those bytes describe (the empty box matching any byte);
# from the last row again, No to going on from the start shows nothing more; an error search and a
# template search run to their outcome; the template pattern of a command block wrapper with an
# operation code takes 28 typed into its value cell, Find Next stops at the log's first READ(10)
# (the row copied through the program's Edit > Copy holds its bytes) and find-previous from there
# finds nothing before it: on from the end, it stops at the log's last READ(10); the history file
# then holds the pattern with its gap and the next start offers it, finding the same row.
# Usage: program_find.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, xclip, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool import compare convert xclip xprop; do command -v "$tool" >/dev/null || exit 77; done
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
# Alike down to the middle of the rows, where a hit is shown: the rows below may differ, as a
# later hit's row stays expanded.
alike_to_hit() {
  convert "$1" -crop 1280x560+0+0 +repage "$home/to-hit-a.png"
  convert "$2" -crop 1280x560+0+0 +repage "$home/to-hit-b.png"
  alike "$home/to-hit-a.png" "$home/to-hit-b.png"
}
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
      [[ "$(xdotool getwindowname "$w" 2>/dev/null)" =~ ^Pelmor($|\ -\ ) ]] && main=$w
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
  # On top, as a window manager keeps it (without one the main window may come over it once it
  # has shown a hit).
  xdotool windowraise "$finder"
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
# Sets shown to a window of the type $1 (a _NET_WM_WINDOW_TYPE ending) that the program shows
# besides the main window and the find dialog, empty when there is none.
look_for() {
  local w
  shown=
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" = "$main" ] || [ "$w" = "$finder" ] && continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_$1\$" && shown=$w && return
  done
}
# Waits (20 s at most) until the program shows such a window, or with $2 = gone until it shows
# none.
await_window() {
  for _ in $(seq 1 80); do
    look_for "$1"
    if [ "${2:-}" = gone ]; then [ -z "$shown" ] && return 0; else [ -n "$shown" ] && return 0; fi
    sleep 0.25
  done
  return 1
}
# The selected rows as text through the program's Edit > Copy (Ctrl+C, which the find dialog
# hands on to the main window). The clipboard is emptied first (xclip keeps it in the background
# until the program takes it: its output goes elsewhere, or it would hold the caller's pipe open)
# and the text awaited, $1 seconds at most (30 when not given): an earlier copy is no answer.
copy_rows() {
  local text
  xclip -i -selection clipboard </dev/null >/dev/null 2>&1
  xdotool key ctrl+c
  for _ in $(seq 1 $((${1:-30} * 4))); do
    text=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null)
    [ -n "$text" ] && printf '%s\n' "$text" && return 0
    sleep 0.25
  done
  return 1
}
# The data bytes of the first row of a copied text: those of its first line after the data PID
# and those of the lines that go on with it, without the characters column.
row_bytes() {
  awk '{ gsub(/\r/, "") }
       NR == 1 { i = index($0, "DATA"); if (!i) exit
                 $0 = substr($0, i); sub(/^[^ ]* /, ""); sub(/\(.*/, ""); print; next }
       { sub(/\[.*/, "") }
       !/^ *[0-9A-F][0-9A-F]( [0-9A-F][0-9A-F])* *$/ { exit }
       { print }' | tr -s ' ' '\n' | grep -x '[0-9A-F][0-9A-F]' | tr '\n' ' '
}
# True when the operation code's row of the template page shows its value editor: the row is
# selected (its field cell takes the selection's colour) and the value cell is drawn in another
# colour (the editor's box over it). Without the editor both cells have one colour.
opcode_editor() {
  local field value
  eval "$(xdotool getwindowgeometry --shell "$finder")"
  import -window root -depth 8 "$home/cells.ppm" 2>/dev/null || return 2
  field=$(convert "$home/cells.ppm" -crop "50x12+$((X + 120))+$((Y + 142))" -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:)
  value=$(convert "$home/cells.ppm" -crop "12x8+$((X + 228))+$((Y + 145))" -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:)
  awk -v f="$field" -v v="$value" 'BEGIN { split(f, a); split(v, b); d = 0
    for (i = 1; i <= 3; ++i) d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]
    exit !(d > 0.3) }'
}
# Waits (20 s at most) until the operation code's value editor is open, or with $1 = closed until
# it has closed.
await_editor() {
  local seen
  for _ in $(seq 1 80); do
    opcode_editor
    seen=$?
    [ "$seen" = 0 ] && [ "${1:-}" != closed ] && return 0
    [ "$seen" = 1 ] && [ "${1:-}" = closed ] && return 0
    sleep 0.25
  done
  return 1
}
# The template page of the mass-storage group is shown: its pattern "Command block wrapper with
# operation code" (the third) gets 28 typed into the operation code's value cell, and Find Next
# must stop at the first READ(10) command block wrapper of the log: the copied row's data is a
# command block wrapper ("USBC", 31 bytes) whose operation code (its byte 15) is 28, and
# find-previous from it ends with the question whether to go on from the end; Yes finds the
# log's last READ(10), another row.
opcode_search() {
  local before after='' again bytes cbw end
  before=$(copy_rows) || { fail "no copy of the selected row came (waited 30 s)"; return; }
  click 183 68           # the pattern choice
  await_window COMBO || { fail "the pattern choice did not open its list (waited 20 s)"; return; }
  xdotool key --delay 150 Down Down Return
  await_window COMBO gone || { fail "the pattern choice's list did not close (waited 20 s)"; return; }
  settle "$home/pattern.png" changed
  click 225 148          # the operation code's value cell; its editor opens a moment later
  await_editor || { fail "a click on the operation code's value cell opened no editor (waited 20 s)"; return; }
  xdotool type --delay 120 28
  xdotool key Return
  await_editor closed || { fail "the operation code's editor did not close on Return (waited 20 s)"; return; }
  settle "$out/find-opcode-value.png" changed
  click 427 26           # Find Next
  # The selection moves once the search has run (60 s at most); a message instead is a failure.
  end=$(($(ms) + 60000))
  while [ "$(ms)" -lt "$end" ]; do
    look_for DIALOG
    [ -n "$shown" ] && break
    after=$(copy_rows 10) && [ "$after" != "$before" ] && break
    sleep 1
  done
  settle "$out/find-opcode.png"
  printf '%s\n' "$after" >"$out/find-opcode.txt"
  if [ -n "$shown" ]; then
    fail "Find Next with operation code 28 ended with a message (screenshot find-opcode.png), not at a row"
    return
  fi
  if [ -z "$after" ] || [ "$after" = "$before" ]; then
    fail "Find Next with operation code 28 did not move the selection (waited 60 s)"
    return
  fi
  bytes=$(printf '%s\n' "$after" | row_bytes)
  read -ra cbw <<<"$bytes"
  if [ "${#cbw[@]}" != 31 ] || [ "${cbw[*]:0:4}" != "55 53 42 43" ] || [ "${cbw[15]}" != 28 ]; then
    fail "Find Next with operation code 28 stopped at a row that is no READ(10) command block wrapper: $bytes"
    return
  fi
  click 427 63           # Find Previous
  if ! await_window DIALOG; then
    again=$(copy_rows)
    fail "find-previous from the READ(10) found an earlier hit (waited 20 s for the question): $(printf '%s\n' "$again" | head -1)"
    return
  fi
  settle "$out/find-opcode-previous.png"
  xdotool key Return     # Yes: on from the log's end, to its last READ(10)
  await_window DIALOG gone || { fail "the question did not close on Return (waited 20 s)"; return; }
  settle "$home/last-read.png" changed
  again=$(copy_rows) || { fail "no copy of the row found from the end came (waited 30 s)"; return; }
  read -ra cbw <<<"$(printf '%s\n' "$again" | row_bytes)"
  if [ "$again" = "$after" ] || [ "${#cbw[@]}" != 31 ] || [ "${cbw[15]}" != 28 ]; then
    fail "find-previous on from the end did not stop at another READ(10): $(printf '%s\n' "$again" | head -1)"
  fi
}

# From a row the user selected after a hit, find-next goes on from that row: from the last row
# nothing follows, so the program asks whether to go on from the start (screenshot kept), and
# Yes finds the first hit again.
wrap_search() {
  local first wrapped
  first=$(copy_rows) || { fail "no copy of the first hit came (waited 30 s)"; return; }
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log
  sleep 0.5
  xdotool key ctrl+End
  settle "$home/last-row.png" changed
  xdotool key ctrl+g
  if ! await_window DIALOG; then
    fail "find-next from the log's last row asked nothing (waited 20 s): it went on from the last hit"
    return
  fi
  settle "$out/find-wrap-question.png"
  xdotool key Return     # Yes: on from the start
  await_window DIALOG gone || { fail "the question did not close on Return (waited 20 s)"; return; }
  settle "$out/find-wrapped.png" changed
  wrapped=$(copy_rows) || { fail "no copy of the row found from the start came (waited 30 s)"; return; }
  [ "$wrapped" = "$first" ] || fail "going on from the start did not find the first hit: $(printf '%s\n' "$wrapped" | head -1)"
}

# From the log's last row find-next asks again whether to go on from the start; No (Alt+N) ends
# the search there: no further message comes, the program takes the keys again (Edit > Copy
# copies the row) and the last row stays selected (screenshot kept).
wrap_declined() {
  local last copied
  last=$(copy_rows) || { fail "no copy of the last row came (waited 30 s)"; return; }
  xdotool key ctrl+g
  await_window DIALOG || { fail "find-next from the log's last row asked nothing (waited 20 s)"; return; }
  settle "$home/wrap-question.png"
  xdotool key alt+n      # No
  await_window DIALOG gone || { fail "the question did not close on No (waited 20 s)"; return; }
  # A message shown after the question would take the copy key; the copy coming back shows the
  # program waiting on the main window.
  copied=$(copy_rows)
  look_for DIALOG
  settle "$out/find-wrap-declined.png"
  if [ -n "$shown" ]; then
    fail "No to going on from the start was followed by another message: $(xdotool getwindowname "$shown") (screenshot find-wrap-declined.png)"
    xdotool key Return
  elif [ "$copied" != "$last" ]; then
    fail "No to going on from the start moved the selection or left the program without the keys: $(printf '%s\n' "$copied" | head -1)"
  fi
}

# A pattern typed with a box left empty is searched as typed, the empty box matching any byte:
# from the log's first row, 55 53 42 43 typed over the pattern there, box 5 left empty and
# 00 00 00 08 in boxes 6 to 9 find the command block wrapper with tag 3 (8 bytes to come); the
# bytes before the empty box alone would find the first one, tag 1 (screenshots kept).
gap_search() {
  local row
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log
  sleep 0.5
  xdotool key ctrl+Home
  settle "$home/first-row.png" changed
  open_find || return
  click 183 26           # the page choice: its second entry, the data page
  xdotool key Home Down Return
  settle "$home/page.png" changed
  click 29 148           # the first byte box
  for byte in 55 53 42 43; do
    xdotool type --delay 120 "$byte"
    xdotool key Tab
    sleep 0.2
  done
  xdotool key Tab        # box 5 stays empty
  for byte in 00 00 00 08; do xdotool type --delay 120 "$byte"; sleep 0.2; done
  settle "$out/find-gap-typed.png" changed
  find_next "$out/find-gap.png"
  look_for DIALOG
  [ -z "$shown" ] || { fail "Find Next with a gap ended with a message (screenshot find-gap.png)"; xdotool key Return; return; }
  gap_row=$(copy_rows) || { fail "no copy of the row found with a gap came (waited 30 s)"; return; }
  row=$(printf '%s\n' "$gap_row" | row_bytes)
  [[ "$row" == "55 53 42 43 03 00 00 00 "* ]] ||
    fail "Find Next with 55 53 42 43, an empty box, 00 00 00 08 stopped at a row holding $row"
}

start 1
open_find || exit 1
page 1                 # the data page
click 29 148           # the first byte box
settle "$home/box.png"
# Each full byte moves on to the next box by itself; the Tab pressed after it out of habit must
# not leave a box empty (the pattern would end there).
for byte in 55 53 42 43; do
  xdotool type --delay 120 "$byte"
  xdotool key Tab
  sleep 0.2
done
settle "$out/find-dialog.png" changed
# Ctrl+A in a box of the dialog is the box's, not the log's Select All.
import -window "$main" "$home/before-select-all.png"
click 29 148
xdotool key ctrl+a
sleep 1
import -window "$main" "$home/after-select-all.png"
alike "$home/before-select-all.png" "$home/after-select-all.png" || fail "Ctrl+A in a pattern box changed the log (its rows selected)"
find_next "$out/find-first.png"
xdotool key ctrl+g     # find-next, forwarded from the dialog to the main window
settle "$out/find-next.png" changed
alike "$out/find-first.png" "$out/find-next.png" && fail "find-next did not move"
xdotool key ctrl+shift+g
settle "$out/find-back.png" changed
alike_to_hit "$out/find-first.png" "$out/find-back.png" || fail "find-previous did not come back to the first hit"
wrap_search
# The errors mode of the other-criteria page runs to its outcome (a hit or the not-found box).
open_find || exit 1
page 1
click 40 124           # "Errors:" (a click: the keys may still go to the main window, which the find
                       # command gave them back to)
find_next "$out/find-errors.png"
alike "$out/find-back.png" "$out/find-errors.png" && fail "the error search showed nothing"
xdotool key Return     # closes a message box, if the search ended with one
# The mass-storage template group: its first pattern is the command block wrapper, searched from
# the log's first row (the error search may have ended on the log's last one).
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log
sleep 0.5
xdotool key ctrl+Home
settle "$home/template-first-row.png" changed
open_find || exit 1
page 2
find_next "$out/find-template.png"
alike "$out/find-errors.png" "$out/find-template.png" && fail "the template search showed nothing"
opcode_search
gap_search
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log
sleep 0.5
xdotool key ctrl+End
settle "$home/last-row-again.png" changed
wrap_declined
stop
# The newest record: hexadecimal, 9 bytes, the empty box a byte of mask 0.
if [ ! -f "$history" ] ||
   ! od -An -tx1 -v "$history" | tr -d ' \n' | grep -q '^0000000009000000555342430000000008ffffffff00ffffffff'; then
  fail "the history file does not hold the pattern with its gap"
fi

# The next start offers the pattern: Find Next on the data page searches for it at once.
start 2
open_find || exit 1
page 1
find_next "$out/find-again.png"
again=$(copy_rows) || fail "no copy of the row found with the offered pattern came (waited 30 s)"
[ "$again" = "${gap_row:-}" ] || fail "the offered pattern did not find the same row: $(printf '%s\n' "$again" | head -1)"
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
