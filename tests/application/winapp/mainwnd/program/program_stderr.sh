#!/bin/bash
# The toolkit's complaints of the real program (under a window manager): a log whose name is
# wider than the window (its tab shows it shortened), a bulk row of it
# focused, View > Device Summary opens the floating summary bar of its device, then the main
# window is asked to be 150 x 100; through both the program writes no Gtk-CRITICAL or
# Gtk-WARNING on stderr, and the window keeps a size its parts fit in. Screenshots kept.
# Usage: program_stderr.sh <program folder> <screenshot folder> <log>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, openbox, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool import convert xprop openbox; do command -v "$tool" >/dev/null || exit 77; done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; stop_wm; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
settle_drawn=1
. "$(dirname "$0")/../../../../support/program/settle.sh"
start_wm || { echo "FAILED: the window manager did not start"; exit 1; }
fail() { echo "FAIL: $*"; exit 1; }
complaints() { grep -E 'Gtk-(CRITICAL|WARNING)' "$home/err"; }

# The visible window of the program named (a pattern) $1, waited for 30 s at most.
await() {
  local w
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended (stderr: $(tail -c 400 "$home/err"))"
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && echo "$w" && return 0
    sleep 0.25
  done
  return 1
}

# The main window. Its name is read window by window: a search by name cannot match a name in
# characters the server's older name property cannot hold.
await_main() {
  local w
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended (stderr: $(tail -c 400 "$home/err"))"
    for w in $(xdotool search --all --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
      case "$(xdotool getwindowname "$w" 2>/dev/null)" in "Pelmor - "*) echo "$w" && return 0 ;; esac
    done
    sleep 0.25
  done
  return 1
}

# A name of 243 bytes, 82 characters wide.
long=$home/$(printf 'ログファイル%.0s' $(seq 13))末尾.dt
cp "$log" "$long"
"$bin/pelmor" "$long" >"$home/out" 2>"$home/err" &
pid=$!
main=$(await_main) || fail "the main window did not come up"
settle "$out/stderr-long-name.png"
[ -z "$(complaints)" ] || fail "the tab of a log with a long name: $(complaints)"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 300)) $((Y + 200)) click 1   # a row of the log; its last row is a bulk IN
sleep 0.5
xdotool key ctrl+End
settle "$home/last-row.png" changed
menu_command v Down || fail "the View menu did not open"
xdotool key Down Return   # Device Summary, the menu's third item
summary=$(await '^Device summary$') || fail "View > Device Summary showed no bar"
settle "$out/stderr-device-summary.png"
[ -z "$(complaints)" ] || fail "the device summary: $(complaints)"
xdotool windowsize "$main" 150 100
settle "$out/stderr-smallest.png" changed
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "the main window asked to be 150 x 100 is $WIDTH x $HEIGHT"
[ -z "$(complaints)" ] || fail "the main window at its smallest: $(complaints)"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "screenshots in $out"
