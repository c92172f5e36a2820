#!/bin/bash
# Searches a log in the real program on the current X display, driven by keys sent with xdotool:
# the find command opens the find dialog, the data page gets the bytes 55 53 42 43 typed into its
# boxes and Find Next selects the first row holding them (screenshot kept); find-next (Ctrl+G)
# moves on, find-previous (Ctrl+Shift+G) comes back to the same picture; the history file then
# holds the pattern and the next start offers it. Then the other-criteria page searches for
# errors and runs to its outcome.
# Usage: program_find.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v compare >/dev/null || exit 77
[ -x "$bin/pelmor" ] && [ -f "$log" ] || exit 77
mkdir -p "$out"
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
history=$XDG_DATA_HOME/Tarvo/Pelmor/finddata.his

settle() {
  local previous=$home/previous.png
  import -window root "$previous" 2>/dev/null
  for _ in $(seq 1 30); do
    sleep 0.5
    import -window root "$1" 2>/dev/null
    if [ "$(identify -format %k "$1")" -gt 1 ] && [ "$(compare -metric AE "$1" "$previous" null: 2>&1)" = "0" ]; then
      return 0
    fi
    cp "$1" "$previous"
  done
  return 1
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0

start() {
  "$bin/pelmor" "$log" >"$home/run$1.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 80); do
    main=$(xdotool search --onlyvisible --pid "$pid" --name '^Pelmor$' 2>/dev/null | head -1)
    [ -n "$main" ] && break
    sleep 0.25
  done
  [ -n "$main" ] || { echo "the main window did not come up"; exit 1; }
  settle "$home/start.png"
  xdotool mousemove 400 300 click 1
  settle "$home/clicked.png"
}
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
# The find dialog, opened with the find command and given the focus.
open_find() {
  xdotool key ctrl+f
  finder=
  for _ in $(seq 1 40); do
    finder=$(xdotool search --onlyvisible --pid "$pid" --name '^Find$' 2>/dev/null | head -1)
    [ -n "$finder" ] && break
    sleep 0.25
  done
  [ -n "$finder" ] || { fail "the find command showed no dialog"; return 1; }
  xdotool windowactivate --sync "$finder" 2>/dev/null || xdotool windowfocus "$finder"
  sleep 0.5
}

start 1
open_find || exit 1
# Page choice (first in the tab order): Home then Down gives the data page; then the history
# combo, the form radio (hexadecimal) and the first byte box.
xdotool key --window "$finder" Home Down
sleep 0.5
xdotool key Tab Tab Tab
sleep 0.3
xdotool type --delay 80 '55534243'
settle "$out/find-dialog.png"
xdotool key Return
settle "$out/find-first.png" || fail "no picture after Find Next"
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key ctrl+g
settle "$out/find-next.png"
same "$out/find-first.png" "$out/find-next.png" && fail "find-next did not move"
xdotool key ctrl+shift+g
settle "$out/find-back.png"
same "$out/find-first.png" "$out/find-back.png" || fail "find-previous did not come back to the first hit"
stop
if [ ! -f "$history" ] || ! od -An -tx1 "$history" | tr -d ' \n' | grep -q '0000000004000000555342' ; then
  fail "the history file does not hold the pattern"
fi

# The next start offers the pattern: Find Next on the data page searches for it at once.
start 2
open_find || exit 1
xdotool key --window "$finder" Home Down
sleep 0.5
xdotool key Return
settle "$out/find-again.png"
same "$out/find-first.png" "$out/find-again.png" || fail "the offered pattern did not find the same row"
# The errors mode of the other-criteria page runs to its outcome (a hit or the not-found box).
xdotool key --window "$finder" Home Down Down
sleep 0.5
xdotool key alt+e Return
settle "$out/find-errors.png"
stop
echo "screenshots in $out"
[ "$failures" -eq 0 ]
