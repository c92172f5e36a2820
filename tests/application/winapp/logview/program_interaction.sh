#!/bin/bash
# Works with the mouse and the keyboard in the real program over one capture, keeping a
# screenshot of each state: the context menu of a time cell, a tooltip, two marks set with
# comments through the mark chooser, the status bar's time span between two time marks, jumps
# between the marks, a drag whose rows show selected while it lasts and that runs past the top
# of the rows (auto-scroll); then the log is saved and opened again and a jump shows the marks
# were kept.
# Everything before the drag works on the last page, which is the same in every run (the drag
# scrolls for as long as it is held, so what it shows depends on the machine's speed).
# Usage: program_interaction.sh <program folder> <screenshot folder> <capture.dt>
# It runs on an X server of its own (1280 x 900, the clicks need the whole main window).
# Exit 77 (skipped) without Xvfb, xdotool, ImageMagick, the program or the capture.
set -u
bin=$1
out=$2
capture=$3
command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null &&
  command -v compare >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
[ -f "$capture" ] || { echo "FAILED: no capture at $capture"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
pid=
xpid=
trap 'kill -KILL "$pid" 2>/dev/null; kill "$xpid" 2>/dev/null; rm -rf "$home"' EXIT
exec 5>"$home/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 40); do [ -s "$home/display" ] && break; sleep 0.25; done
[ -s "$home/display" ] || exit 77
export DISPLAY=:$(head -n1 "$home/display")
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" "$home/logs" && chmod 700 "$XDG_RUNTIME_DIR"
# The saved log goes beside the capture: a copy in a folder of our own.
name=$(basename "$capture" .dt)
cp "$capture" "$home/logs/$name.dt"

# Its waits for states (menus, windows) and the step scale; the screen waits below are this
# script's own.
. "$(dirname "$0")/../../../support/program/settle.sh"
settle() {
  local previous=$home/previous.png
  import -window root "$previous" 2>/dev/null
  for _ in $(seq 1 30); do
    sleep 0.3
    import -window root "$1" 2>/dev/null
    if [ "$(compare -metric AE "$1" "$previous" null: 2>&1)" = "0" ]; then return 0; fi
    cp "$1" "$previous"
  done
  return 1
}
differ() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" != "0" ]; }
# Waits until the screen differs from the picture $1 (a menu, a jump or a tooltip comes later on a
# busy machine; 20 s at most), then settles it into $2.
changed() {
  local end=$((SECONDS + 20 * step_scale))
  while [ "$SECONDS" -lt "$end" ]; do
    import -window root "$2" 2>/dev/null
    differ "$1" "$2" && break
    sleep 0.3
  done
  settle "$2"
}
# The program's windows with a title: a tip or the find buttons (popups without one) leave it.
windows() {
  local n=0 w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ -n "$(xdotool getwindowname "$w" 2>/dev/null)" ] && n=$((n + 1))
  done
  echo "$n"
}
windows_are() { [ "$(windows)" = "$1" ]; }
main_window_alone() {
  windows_are 1 && xdotool search --onlyvisible --pid "$pid" --name '^Pelmor( - .*)?$' >/dev/null 2>&1
}
start() {
  "$bin/pelmor" "$1" >>"$home/pelmor.out" 2>&1 &
  pid=$!
  wait_until main_window_alone
  settle "$home/started.png"
}

failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

# Without a window manager the main window lies at (0, 0); its rows start at y = 131, each row of
# this capture is two lines of 17.5 pixels, the time column ends at x = 828.
start "$home/logs/$name.dt"
xdotool mousemove 400 300 click 1
xdotool key End
settle "$out/$name-end.png"

# The context menu of a time cell, then a tooltip over a packet cell (the IN token of the last
# page's row at y = 314): a window of the program's own, just below the pointer.
xdotool mousemove 770 200 click 3
changed "$out/$name-end.png" "$out/$name-context-time.png"
differ "$out/$name-end.png" "$out/$name-context-time.png" || fail "no context menu"
xdotool key Escape
settle "$home/no-menu.png"
xdotool mousemove 120 312
sleep 0.1
xdotool mousemove 122 314
tip_shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q "Position: 122,334 " && return 0
  done
  return 1
}
if wait_until tip_shown; then settle "$out/$name-tooltip.png"; else fail "no tooltip"; fi

# Two marks with comments on rows of the last page: the chooser in set mode offers the lowest free
# number; a double click on its comment cell edits it in place (first mark), or a single click on
# the number and Space open the editor, and the text typed there is kept whole, spaces and all
# (second mark); OK (at 576, 503 of the centred chooser) sets the mark. Each row click is seen to
# move the cursor row (the pointer waits off the rows, where no tip comes), so a mark never lands
# on the row of the one before.
mark() {
  local rowY=$1 itemY=$2 label=$3 comment=$4 how=$5
  xdotool mousemove 400 690
  settle "$home/before-row.png"
  xdotool mousemove 400 "$rowY" click 1 mousemove 400 690
  changed "$home/before-row.png" "$home/row.png"
  differ "$home/before-row.png" "$home/row.png" || { fail "the click on the row for mark $comment moved nothing"; return; }
  xdotool mousemove 171 12 click 1
  wait_until menu_shown || { fail "the Jump menu did not come up for mark $comment"; return; }
  xdotool mousemove 238 62 click 1
  wait_until windows_are 2 || { fail "the mark chooser did not open"; return; }
  settle "$home/chooser.png"
  # The editor is seen open before the text is typed; the click on an item the chooser may have
  # selected already need not change the screen, which is only let settle.
  if [ "$how" = keys ]; then
    xdotool mousemove 450 "$itemY" click 1
    settle "$home/item.png"
    xdotool key space
    changed "$home/item.png" "$home/editor.png"
  else
    xdotool mousemove 500 "$itemY" click --repeat 2 --delay 80 1
    changed "$home/chooser.png" "$home/editor.png"
  fi
  xdotool type --delay 20 "$comment"
  xdotool key Return
  settle "$out/$name-chooser-$label.png"
  xdotool mousemove 576 503 click 1
  wait_until windows_are 1 || fail "the mark chooser did not close"
}
mark 220 214 first first double
mark 500 237 second "abc def" keys
settle "$out/$name-marked.png"
# Two time marks: clicks on the time cells of two rows of the last page. The status bar's meter
# (its text right of its two icons) then shows the time between them instead of its empty text.
meter() { convert "$1" -crop 90x16+712+681 +repage "$2"; }
meter "$out/$name-marked.png" "$home/meter-empty.png"
xdotool mousemove 770 220 click 1
sleep 0.5
xdotool mousemove 770 500 click 1 mousemove 400 690
changed "$out/$name-marked.png" "$out/$name-time-marks.png"
meter "$out/$name-time-marks.png" "$home/meter-span.png"
differ "$home/meter-empty.png" "$home/meter-span.png" || fail "the meter shows no time span after two time marks"
xdotool key End
settle "$home/before-jump.png"
xdotool key F2
changed "$home/before-jump.png" "$out/$name-jump1.png"
xdotool key F2
changed "$out/$name-jump1.png" "$out/$name-jump2.png"
differ "$home/before-jump.png" "$out/$name-jump1.png" || fail "the first jump to a mark moved nothing"
differ "$out/$name-jump1.png" "$out/$name-jump2.png" || fail "the second jump showed the same"

# Drag from a row up past the top of the rows: the view scrolls up while the button is held.
# While the button is held inside the rows the rows swept are drawn selected already.
settle "$home/before-drag.png"
xdotool mousemove 400 500 mousedown 1
settle "$home/pressed.png"
xdotool mousemove 400 400
changed "$home/pressed.png" "$out/$name-mid-drag.png"
differ "$home/pressed.png" "$out/$name-mid-drag.png" || fail "the rows swept by the drag are not shown selected while it lasts"
xdotool mousemove 400 40
sleep 1
xdotool mouseup 1
settle "$out/$name-drag.png"
differ "$home/before-drag.png" "$out/$name-drag.png" || fail "the drag did not scroll or select"

# Save (the converted capture becomes a log beside it), reopen, and jump to the first mark.
xdotool mousemove 400 600 click 1
xdotool key ctrl+s
# Saving a converted capture asks first whether to save it as a log: Yes.
wait_until windows_are 2 || fail "Save did not ask whether to save the converted capture as a log"
xdotool key alt+y
saved() { [ -f "$home/logs/$name.plg" ] && windows_are 1; }
wait_until saved
sleep 1
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -f "$home/logs/$name.plg" ] || fail "the log was not saved"
start "$home/logs/$name.plg"
xdotool mousemove 400 300 click 1
settle "$home/reopened.png"
xdotool key F2
changed "$home/reopened.png" "$out/$name-reopened-jump.png"
differ "$home/reopened.png" "$out/$name-reopened-jump.png" || fail "no mark to jump to after reopening"
# The second mark's comment, typed after Space, is whole in the reopened log: Jump > Edit Marks, a
# click on mark 2, Space opens its editor with the comment selected, which is copied.
# The mouse leaves the rows first: the packet tip of the row under it is not up when the menu and
# the chooser come.
xdotool mousemove 500 689
if menu_command j e && wait_until windows_are 2; then
  settle "$home/reopened-chooser.png"
  xdotool mousemove 450 237 click 1
  settle "$home/reopened-item.png"
  xdotool key space
  changed "$home/reopened-item.png" "$home/reopened-editor.png"
  xdotool key ctrl+c
  settle "$out/$name-reopened-chooser.png"
  kept=$(python3 -c 'import tkinter; r = tkinter.Tk(); r.withdraw(); print(r.clipboard_get())' 2>/dev/null)
  [ "$kept" = "abc def" ] || fail "the comment typed after Space reads \"$kept\" in the reopened log, not \"abc def\""
  xdotool key Escape
  sleep 0.4
  xdotool key Escape
else
  fail "Jump > Edit Marks did not open the mark chooser in the reopened log"
fi
echo "screenshots in $out"
[ "$failures" -eq 0 ]
