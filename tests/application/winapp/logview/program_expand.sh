#!/bin/bash
# Rows expanded with the keys in the real program, over the kept high-speed capture: the focus on
# its fourth row (IN NAK folded six times) and Right show the six transactions on lines of their
# own, each with its NAK; Left folds them back into one row with "x 6", the focus staying on it.
# Three rows further down, Right on the data row of 18 bytes shows its three lines.
# The focus row is measured in pictures of the main window: its height from the selection tint
# down the first column, its NAK cells (red) down the handshake column inside it.
# Usage: program_expand.sh <program folder> <screenshot folder> <capture.dt>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the capture.
set -u
bin=$1
out=$2
capture=$3
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v convert >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
[ -f "$capture" ] || { echo "FAILED: no capture at $capture"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
. "$(dirname "$0")/../../../support/program/settle.sh"
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

"$bin/pelmor" "$capture" >"$home/out.txt" 2>&1 &
pid=$!
main=
for _ in $(seq 1 80); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [[ "$(xdotool getwindowname "$w")" =~ ^Pelmor($|\ -\ ) ]] && main=$w
  done
  [ -n "$main" ] && break
  sleep 0.25
done
[ -n "$main" ] || { echo "FAILED: the main window did not appear"; exit 1; }
settle "$home/start.png"
# The rows take the keys once clicked; Home puts the focus on the first row (the log may still be
# loading: tried until the rows move).
for _ in $(seq 1 5); do
  xdotool mousemove --window "$main" 400 300 click 1
  sleep 0.3
  xdotool key Home
  settle "$home/home.png"
  differ "$home/start.png" "$home/home.png" && break
done
xdotool mousemove --window "$main" 400 300 click 1 mousemove --window "$main" 400 2
sleep 0.3
xdotool key Home
settle "$home/home.png" changed

# "top height naks" of the focus row in the main window's picture $1: the rows of the selection
# tint (#D0D0FF over the white of the first column, x = 60) and the runs of red NAK cells at the
# left of the handshake column (x = 660) between them.
row_seen=
measure() {
  import -window "$main" "$home/window.png" 2>/dev/null || return 1
  cp "$home/window.png" "$1"
  local tint
  tint=$(convert "$home/window.png" -crop 1x100000+60+0 +repage txt:- |
    awk -F'[:(), ]+' 'NR > 1 && $3 == 208 && $4 == 208 && $5 == 255 { if (top == "") top = $2; bottom = $2 }
                      END { if (top != "") print top, bottom - top + 1 }')
  [ -n "$tint" ] || { row_seen="none"; return 1; }
  set -- $tint
  local naks
  naks=$(convert "$home/window.png" -crop 1x100000+660+0 +repage txt:- |
    awk -F'[:(), ]+' -v top="$1" -v h="$2" 'NR > 1 && $2 >= top && $2 < top + h {
        red = $3 >= 150 && $4 < 90 && $5 < 120
        if (red && !inside) runs++
        inside = red
      } END { print runs + 0 }')
  row_seen="$1 $2 $naks"
}
near() { [ $(($1 - $2)) -le "$3" ] && [ $(($2 - $1)) -le "$3" ]; }
# Presses the key $1, waits for the picture to change and settle, and measures the focus row
# into the picture $2.
press() {
  xdotool key "$1"
  settle "$home/pressed.png" changed
  measure "$2"
}

# Row 0 "Unknown EF", row 1 a SOF, row 2 a SETUP, row 3 the folded IN NAK.
xdotool key Down Down Down
settle "$home/on-nak.png" changed
measure "$out/expand-nak-folded.png"
read -r nakTop nakFolded nakCells <<<"$row_seen"
[ "${nakCells:-0}" = 1 ] || fail "the focus row is not the one folded IN NAK row (seen: $row_seen)"
press Right "$out/expand-nak-right.png"
read -r top expanded cells <<<"$row_seen"
[ "${cells:-0}" = 6 ] || fail "Right on IN NAK x 6: $cells NAK lines, not 6 (seen: $row_seen)"
[ "${top:-0}" = "$nakTop" ] || fail "Right moved the focus row (from $nakTop, seen: $row_seen)"
near "${expanded:-0}" $((3 * nakFolded)) 4 || fail "Right on IN NAK x 6: $expanded pixels high, not 6 lines (folded: 2 lines in $nakFolded)"
press Left "$out/expand-nak-left.png"
read -r top folded cells <<<"$row_seen"
[ "${cells:-0}" = 1 ] && [ "${top:-0}" = "$nakTop" ] && near "${folded:-0}" "$nakFolded" 2 ||
  fail "Left did not fold the run back into its row (seen: $row_seen, folded first: $nakTop $nakFolded 1)"

# Row 4 a SOF, row 5 IN NAK x 3, row 6 IN with 18 data bytes.
xdotool key Down Down Down
settle "$home/on-data.png" changed
measure "$out/expand-data-folded.png"
read -r dataTop oneLine cells <<<"$row_seen"
near "${oneLine:-0}" $((nakFolded / 2)) 2 || fail "the focus row is not a row of one line (seen: $row_seen)"
press Right "$out/expand-data-right.png"
read -r top lines cells <<<"$row_seen"
[ "${top:-0}" = "$dataTop" ] || fail "Right on the 18-byte row moved the focus (from $dataTop, seen: $row_seen)"
near "${lines:-0}" $((3 * oneLine)) 3 || fail "Right on the 18-byte row: $lines pixels high, not 3 lines of $oneLine"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
[ "$failures" = 0 ] || { cat "$home/out.txt"; exit 1; }
echo "expanded rows: IN NAK x 6 from $nakFolded to $expanded pixels (6 NAK lines), 18 bytes from $oneLine to $lines"
exit 0
