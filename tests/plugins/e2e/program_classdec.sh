#!/bin/bash
# The class-decoder and Bluetooth plug-ins in the real program on the current X display: opens the
# generated captures of an audio device and a camera, and of a Bluetooth adapter, copies every row
# to the clipboard as text (rows with their request-detail tables) and compares the decoded
# requests with the golden files, then opens the detail windows of a few requests from their
# expand buttons (SET_CUR volume, GET_INFO of the camera terminal, HCI Reset, the L2CAP connection
# request with its response). Screenshots and the copied texts are kept in the output folder.
# Usage: program_classdec.sh <program folder> <output folder> <fixture folder>
# Exit 77 (skipped) without a display, xdotool, xclip, ImageMagick, the program or the captures.
set -u
bin=$1
out=$2
fixtures=$3
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool xclip import compare convert python3; do command -v "$tool" >/dev/null || exit 77; done
# The program with its capture-file reader, the decoder plug-ins and the description.
for file in pelmor libfileconv.so libwirelessdec.so libsounddec.so libmotiondec.so res/203.png data/zuz-catalog.dat; do
  [ -f "$bin/$file" ] || exit 77
done
for name in audio-camera bluetooth-adapter; do
  [ -f "$fixtures/$name.dt" ] && [ -f "$fixtures/$name.txt" ] || exit 77
done
mkdir -p "$out"
home=$(mktemp -d)
. "$(dirname "$0")/../../support/program/settle.sh"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  stop_wm
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A window manager activates the windows (the copy needs the rows to have the focus).
command -v openbox >/dev/null && start_wm

failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

# The expand buttons in the rows' "info" strip of screenshot $1, top to bottom, as "x y" lines in
# screen coordinates: every place where the strip holds the button picture exactly.
buttons() {
  local w h
  read -r w h < <(identify -format '%w %h' "$bin/res/203.png")
  convert "$1" -crop 120x760+760+140 +repage -depth 8 rgb:"$home/strip.rgb"
  convert "$bin/res/203.png" -background white -flatten -depth 8 rgb:"$home/button.rgb"
  python3 - "$home/strip.rgb" 120 "$home/button.rgb" "$w" "$h" <<'SCAN'
import sys
strip, width, button, w, h = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), open(sys.argv[3], 'rb').read(), \
    int(sys.argv[4]), int(sys.argv[5])
rows = [button[r * w * 3:(r + 1) * w * 3] for r in range(h)]
height = len(strip) // (width * 3)
for y in range(height - h + 1):
    for x in range(width - w + 1):
        if all(strip[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] == rows[r] for r in range(h)):
            print(760 + x, 140 + y)
SCAN
}

# Opens capture $1, compares its rows with the golden file and opens the detail windows of the
# targets $3... (setup bytes or a detail title), each saved as <capture>-detail-<n>.png. $2 is
# "top" when every row fits on the screen (the buttons counted from the first row) or "end" (the
# last rows shown, the buttons counted from the last one).
check_capture() {
  local name=$1 from=$2
  shift 2
  "$bin/pelmor" "$fixtures/$name.dt" >"$home/$name.out" 2>&1 &
  local pid=$!
  pids+=($pid)
  local main=
  for _ in $(seq 1 80); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [[ "$(xdotool getwindowname "$w")" =~ ^Pelmor($|\ -\ ) ]] && main=$w
    done
    [ -n "$main" ] && break
    sleep 0.25
  done
  [ -n "$main" ] || { fail "$name: the main window did not appear"; return; }
  xdotool windowmove --sync "$main" 0 0 2>/dev/null
  xdotool windowsize --sync "$main" 1000 700 2>/dev/null
  xdotool windowactivate --sync "$main" 2>/dev/null
  settle "$home/start.png"

  # Every row to the clipboard as text (the log may still be loading: tried until text comes).
  local copied=$out/$name-rows.txt
  rm -f "$copied"
  for _ in $(seq 1 10); do
    xdotool mousemove --window "$main" 400 300 click 1
    sleep 0.2
    xdotool key ctrl+a ctrl+c
    sleep 0.5
    xclip -o -selection clipboard >"$copied" 2>/dev/null && grep -q '^>>' "$copied" && break
  done
  local result
  result=$(python3 "$here/compare_rows.py" "$copied" "$fixtures/$name.txt" --targets "$@")
  local compared=$?
  echo "$result" | grep -v '^target \|^tables ' | sed "s/^/$name: /"
  [ "$compared" = 0 ] || fail "$name: the copied rows differ from $name.txt"

  # The rows with the requests of interest and their expand buttons: every row with details
  # shows its button (the rows of analysed chunks, HCI events and L2CAP frames, as well), without
  # the window being resized or the rows scrolled after the copy.
  local found tables
  tables=$(echo "$result" | sed -n 's/^tables //p')
  xdotool mousemove --window "$main" 400 300 click 1
  sleep 0.2
  [ "$from" = top ] && xdotool key Home || xdotool key End
  settle "$out/$name-rows.png"
  mapfile -t found < <(buttons "$out/$name-rows.png")
  if [ "$from" = top ] && [ "${#found[@]}" -lt "${tables:-0}" ]; then
    fail "$name: ${#found[@]} expand buttons shown for $tables rows with details"
  fi
  local n=0 target
  for target in $(echo "$result" | sed -n 's/^target //p'); do
    n=$((n + 1))
    local at=$target
    [ "$from" = top ] || at=$((${#found[@]} - (tables - target)))
    if [ "$target" -lt 0 ] || [ "$at" -lt 0 ] || [ "$at" -ge "${#found[@]}" ]; then
      fail "$name: no expand button for detail $n (${#found[@]} buttons shown, $tables tables copied)"
      continue
    fi
    local bx by
    read -r bx by <<<"${found[$at]}"
    xdotool mousemove $((bx + 5)) $((by + 5)) click 1
    local detail=
    for _ in $(seq 1 20); do
      detail=$(xdotool search --onlyvisible --name "^Request details$" 2>/dev/null | tail -1)
      [ -n "$detail" ] && break
      sleep 0.25
    done
    settle "$out/$name-detail-$n.png"
    if [ -z "$detail" ]; then
      fail "$name: no detail window opened for detail $n"
    else
      import -window "$detail" "$out/$name-detail-$n-window.png" 2>/dev/null
      # Below the main window, clear of the expand buttons.
      xdotool windowmove --sync "$detail" 0 720 2>/dev/null
    fi
  done
  # Two details shown one after the other show different trees.
  if [ -f "$out/$name-detail-1-window.png" ] && [ -f "$out/$name-detail-2-window.png" ] &&
    [ "$(compare -metric AE "$out/$name-detail-1-window.png" "$out/$name-detail-2-window.png" null: 2>&1)" = 0 ]; then
    fail "$name: both detail windows look the same"
  fi

  # File > Exit. The program asks whether to save the log although nothing changed it: the
  # question is noted and left unanswered (the log is unmodified), the program ended.
  xdotool windowactivate --sync "$main" 2>/dev/null
  menu_command f x || fail "$name: the File menu did not come up"
  local asked=
  for _ in $(seq 1 12); do
    kill -0 "$pid" 2>/dev/null || break
    for w in $(xdotool search --onlyvisible --pid "$pid" --name '^Pelmor$' 2>/dev/null); do
      [ "$w" != "$main" ] && asked=$w
    done
    [ -n "$asked" ] && break
    sleep 0.25
  done
  if kill -0 "$pid" 2>/dev/null; then
    [ -n "$asked" ] && sleep 0.3
    import -window root "$out/$name-exit.png"
    echo "$name: File > Exit asks to save the unmodified log (see $name-exit.png); ended without an answer"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

rm -f "$out"/audio-camera-* "$out"/bluetooth-adapter-*
check_capture audio-camera end "21 01 01 02 00 05 02 00" "A1 86 00 04 00 01 01 00"
check_capture bluetooth-adapter top "20 00 00 00 00 00 03 00" "Connection Request (identifier 1)"
echo "screenshots and copied rows in $out"
[ "$failures" -eq 0 ]
