#!/bin/bash
# Exports a shared capture as CSV and as text from the real program on the current X display: the
# File menu's commands are chosen with the keyboard, the file name is typed into the Save As
# dialog, and the files written are checked (CR LF lines, CSV fields, the texts ending with their last
# line's CR LF). Before any row is selected the text export offers only the whole log: the selection's
# choice is disabled, the arrow key passes it over and the file is the whole log. With four rows
# selected and the detail window of the request among them open, the text export of the
# selection with the details of open detail windows holds those four rows and that window's box.
# Then the log is printed through the print options and the toolkit's print dialog to its
# file printer (the only printer offered here): the PDF's pages are rendered with pdftoppm.
# The program writes nothing to its standard error. Screenshots, the files and the pages stay in
# the output folder.
# Usage: program_export.sh <program folder> <output folder> <capture>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the capture.
set -u
bin=$(realpath "$1")
out=$2
capture=$(realpath "$3")
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
[ -f "$capture" ] || { echo "FAILED: no capture at $capture"; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
home=$(mktemp -d)
pid=
trap 'kill -KILL "$pid" 2>/dev/null; stop_wm; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run HOME=$home
# The file chooser keeps its settings through dconf, which needs a session bus this machine
# lacks: kept in memory, as a desktop without one does.
export GSETTINGS_BACKEND=memory
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The toolkit offers only its file printer (no print server is asked).
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0" && printf '[Settings]\ngtk-print-backends=file\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
name=$(basename "$capture" .dt)
rm -f "$out/$name.csv" "$out/$name.txt" "$out/$name-unselected.txt" "$out/$name-four-rows.txt"

. "$(dirname "$0")/../../../support/program/settle.sh"
# A window manager places and activates the dialogs as on a desktop.
command -v openbox >/dev/null && start_wm
# The program's visible windows but tooltips.
shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _TOOLTIP || echo "$w"
  done
}

# The program's visible windows besides the main window, an open detail window ($detail),
# tooltips and the floating find buttons that a pointer resting on a transaction brings up (a
# small utility window).
others() {
  local w
  for w in $(shown); do
    [ "$w" = "$main" ] || [ "$w" = "${detail:-}" ] && continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _UTILITY && continue
    echo "$w"
  done
}
# Waits until the file $1 has been written: it is not empty, no window besides the main one is
# open (the dialogs and the progress are gone) and its size stays put.
written() {
  local size=
  for _ in $(seq 1 100); do
    if [ -s "$1" ] && [ -z "$(others)" ]; then
      [ "$(stat -c %s "$1")" = "$size" ] && return 0
      size=$(stat -c %s "$1")
    fi
    sleep 0.2
  done
  return 1
}

# The pointer rests off the program's windows: one left on a toolbar button by an earlier run
# brings up its tooltip.
xdotool mousemove 1279 1023
# The file printer writes "output.pdf" into the working folder.
(cd "$home" && exec "$bin/pelmor" "$capture") >"$home/pelmor.out" 2>"$out/$name-stderr.txt" &
pid=$!
# The main window is up once it is the program's only window (the splash is gone).
main=
for _ in $(seq 1 80); do
  w=$(shown)
  [ "$(echo "$w" | wc -w)" = 1 ] && [[ "$(xdotool getwindowname "$w")" =~ ^Pelmor($|\ -\ ) ]] && main=$w && break
  sleep 0.25
done
[ -n "$main" ] || { echo "the main window did not come up alone (windows: $(shown | tr '\n' ' '))"; exit 1; }
xdotool windowmove --sync "$main" 0 0 2>/dev/null
settle "$home/loaded.png"

# Runs a File menu command by its mnemonic and types the path into the name field of its Save
# As dialog ($dialog), keeping the screen as $3 once typed.
export_dialog() {
  local key=$1 path=$2 shot=$3
  dialog=
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  menu_command f "$key" || { echo "$name: the File menu did not come up for $key"; return 1; }
  for _ in $(seq 1 40); do
    dialog=$(xdotool search --onlyvisible --pid "$pid" --name '^(Save|Export)' 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.25
  done
  [ -n "$dialog" ] || { echo "$name: no Save As dialog for $key"; return 1; }
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  settle "$home/dialog-$key.png"
  xdotool key ctrl+a
  xdotool type --delay 5 "$path"
  settle "$shot"
}

# Runs a File menu command by its mnemonic, types the path into the Save As dialog and waits
# for the file.
export_as() {
  local key=$1 path=$2
  export_dialog "$key" "$path" "$out/$name-typed-$key.png" || return
  xdotool key Return
  written "$path"
}

# The options under the file chooser are reached backwards from its name field (holding a name):
# Save, Cancel, the file types, then the group of request details and before it the range. An
# arrow key moves the focus to the next choice of a group that the user can take, the space bar
# takes it.
options_group() {
  xdotool key --delay 150 shift+Tab shift+Tab shift+Tab shift+Tab
  [ "$1" = range ] && xdotool key shift+Tab
  sleep 0.2
}

failures=0
fail() { echo "$name: $1"; failures=$((failures + 1)); }

# A text export into $out/$name-$1.txt with Down and space in the options group $2 ("range" or
# "detail"); a dialog that does not come, or a file not written ($3 says which), fails the run.
text_export_with() {
  export_dialog t "$out/$name-$1.txt" "$home/$1-typed.png" || { failures=$((failures + 1)); return; }
  options_group "$2"
  xdotool key --delay 150 Down space
  settle "$out/$name-$1-dialog.png"
  xdotool key alt+s
  written "$out/$name-$1.txt" || fail "$3"
}

# Nothing selected yet: the text export offers the whole log only; Down and space in the range
# group stay on it, and the file is the whole log (the same as every row selected, below).
text_export_with unselected range "no text written without a selection"

xdotool windowactivate --sync "$main" 2>/dev/null
xdotool mousemove 400 300 click 1
sleep 0.3
# The click selected a row; the exports take the selection, so select every row.
xdotool key ctrl+a
settle "$out/$name-log.png"

export_as t "$out/$name.txt"
export_as v "$out/$name.csv"
settle "$out/$name-after.png"
if [ -s "$out/$name-unselected.txt" ] && [ -s "$out/$name.txt" ]; then
  cmp -s "$out/$name-unselected.txt" "$out/$name.txt" || fail "the text exported without a selection is not the whole log"
fi

# Four rows: the first request's SETUP and the two rows after it, and the SETUP of the next
# request added with Ctrl (the expand buttons' picture found in the info column: the first and
# the second from the top). The first request's detail window is open, the second's is not: the
# text export of the selection with the details of open detail windows holds the four rows and
# the first request's box only.
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool mousemove 400 300 click 1
sleep 0.3
xdotool key Home
xdotool mousemove 1279 1023
settle "$home/top.png"
# The top of the first expand button below $1 in the info column of the screen kept as top.png.
button_below() {
  convert "$home/top.png" -crop 220x$((700 - $1))+780+$1 +repage "$home/strip.png"
  local at
  at=$(compare -metric AE -subimage-search "$home/strip.png" "$bin/res/203.png" null: 2>&1 |
    sed -n 's/.*@ \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  [ -n "$at" ] && echo "$((780 + ${at% *})) $(($1 + ${at#* }))"
}
detail=
first=$(button_below 140)
second=
[ -n "$first" ] && second=$(button_below $((${first#* } + 12)))
if [ -n "$second" ]; then
  xdotool mousemove $((${first% *} + 5)) $((${first#* } + 5)) click 1
  for _ in $(seq 1 40); do
    detail=$(xdotool search --onlyvisible --pid "$pid" --name '^Request details$' 2>/dev/null | head -1)
    [ -n "$detail" ] && break
    sleep 0.25
  done
fi
if [ -z "$detail" ]; then
  fail "no detail window opened from the first request's expand button (buttons at ${first:-none}; ${second:-none})"
else
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove 400 $((${first#* } + 5)) click 1
  sleep 0.3
  xdotool key --delay 100 shift+Down shift+Down
  xdotool keydown ctrl mousemove 400 $((${second#* } + 5)) click 1 keyup ctrl
  xdotool mousemove 1279 1023
  settle "$out/$name-four-rows.png"
  text_export_with four-rows detail "no text of the four rows written"
fi
if [ -s "$out/$name-four-rows.txt" ]; then
  four=$out/$name-four-rows.txt
  # Row lines carry a time (a box's lines begin with ">>" or two blanks and a bar or a cross).
  rows=$(tr -d '\r' <"$four" | grep -v '^>>\|^  [|+]' | grep -c '[0-9]\(ns\|ms\)\b')
  [ "$rows" = 4 ] || fail "the four rows' text has $rows rows"
  [ "$(grep -c '^>>+' "$four")" = 1 ] || fail "the four rows' text has $(grep -c '^>>+' "$four") request boxes, not 1"
  # The box comes right after the first request's row, with that request's contents.
  sed -n 1p "$four" | grep -q 'SETUP.*GET_DESCRIPTOR' && sed -n 2p "$four" | grep -q '^>>+' &&
    grep -q '^  |.*|6 (GET_DESCRIPTOR) *|' "$four" || fail "the first row is not the request followed by its box"
  grep -q 'SETUP.*SET_ADDRESS' "$four" || fail "the second request's row is missing"
  # Every line of a row is one of the whole log's.
  grep -v '^>>\|^  [|+]' "$four" | grep -v -x -F -f "$out/$name.txt" | head -3 >"$home/strange.txt"
  [ -s "$home/strange.txt" ] && fail "lines not in the whole log: $(cat "$home/strange.txt")"
fi

if [ ! -s "$out/$name.csv" ]; then
  echo "$name: no CSV written"; failures=$((failures + 1))
else
  lines=$(wc -l <"$out/$name.csv")
  crlf=$(grep -c $'\r$' "$out/$name.csv")
  [ "$lines" -gt 10 ] && [ "$lines" = "$crlf" ] || { echo "$name: CSV lines $lines, with CR LF $crlf"; failures=$((failures + 1)); }
  # Every line has 19 or 20 fields (a bus event without time stamp ends after field 6).
  bad=$(awk -F, '{ n = NF } n != 20 && n != 19 && n != 7 { c++ } END { print c + 0 }' "$out/$name.csv")
  [ "$bad" = 0 ] || { echo "$name: $bad CSV lines with an unexpected field count"; failures=$((failures + 1)); }
  grep -q '^SOF=\|,SETUP,\|,IN,' "$out/$name.csv" || { echo "$name: no SOF, SETUP or IN lines"; failures=$((failures + 1)); }
fi
if [ ! -s "$out/$name.txt" ]; then
  echo "$name: no text written"; failures=$((failures + 1))
else
  for text in "$out/$name.txt" "$out/$name-unselected.txt" "$out/$name-four-rows.txt"; do
    [ -s "$text" ] || continue
    end=$(tail -c 3 "$text" | od -An -tx1 | tr -d ' ')
    [ "${end#??}" = 0d0a ] && [ "${end%0d0a}" != 00 ] || { echo "$text ends with the bytes $end, not its last line's CR LF"; failures=$((failures + 1)); }
  done
  grep -q 'SETUP' "$out/$name.txt" || { echo "$name: no SETUP in the text"; failures=$((failures + 1)); }
fi
# Print: the options (Print is the default button), then the print dialog's Print. The print
# takes the selection: a few screens of rows from a clicked one (every row would be hundreds of
# pages).
if command -v pdftoppm >/dev/null; then
  rm -f "$out/$name-page"-*.png "$out/$name.pdf"
  xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove 400 300 click 1
  sleep 0.3
  xdotool key --delay 100 shift+Next shift+Next shift+Next
  sleep 0.3
  menu_command f p || { echo "$name: the File menu did not come up for printing"; failures=$((failures + 1)); }
  options=
  for _ in $(seq 1 50); do
    options=$(others | head -1)
    [ -n "$options" ] && break
    sleep 0.2
  done
  settle "$out/$name-print-options.png"
  xdotool key Return
  # The print dialog replaces the options.
  for _ in $(seq 1 50); do
    [ -n "$(others | grep -vx "$options")" ] && break
    sleep 0.2
  done
  settle "$home/print-dialog.png"
  # The file printer is picked from the list, where the dialog puts the focus (it is not
  # preselected), then Print.
  xdotool key Down
  settle "$out/$name-print-dialog.png"
  xdotool key alt+p
  pdf=
  for _ in $(seq 1 150); do
    pdf=$(find "$home" -name '*.pdf' -size +1k 2>/dev/null | head -1)
    [ -n "$pdf" ] && break
    sleep 0.2
  done
  # Complete once the dialogs are gone and the file has its trailer.
  [ -n "$pdf" ] && written "$pdf" && for _ in $(seq 1 50); do
    tail -c 64 "$pdf" | grep -q '%%EOF' && break
    sleep 0.2
  done
  if [ -z "$pdf" ]; then
    echo "$name: no PDF printed"; failures=$((failures + 1))
  else
    cp "$pdf" "$out/$name.pdf"
    pdftoppm -r 40 -png "$out/$name.pdf" "$out/$name-page"
    pages=$(ls "$out/$name-page"-*.png 2>/dev/null | wc -l)
    # Every page shows something besides its header and footer.
    blank=0
    for page in "$out/$name-page"-*.png; do
      [ "$(convert "$page" -crop 100%x80%+0+20 -format %k info:)" -gt 2 ] || blank=$((blank + 1))
    done
    [ "$pages" -ge 2 ] && [ "$blank" = 0 ] || { echo "$name: $pages pages printed, $blank of them empty"; failures=$((failures + 1)); }
    echo "$name: $pages pages printed"
    # The whole row is on the paper: page 1 holds a handshake, a time and a request name, and
    # no text runs past the right margin.
    if command -v pdftotext >/dev/null; then
      pdftotext -f 1 -l 1 -layout "$out/$name.pdf" "$out/$name-page1.txt"
      for want in ACK 'GET_DESCRIPTOR\|SET_ADDRESS\|SET_CONFIGURATION\|GET_MAX_LUN\|TEST_UNIT_READY\|READ\|INQUIRY' \
        '[0-9] [0-9]\{3\}ns\|[0-9]\.[0-9]\{3\}ms'; do
        grep -q "$want" "$out/$name-page1.txt" || { echo "$name: page 1 lacks $want"; failures=$((failures + 1)); }
      done
      width=$(pdfinfo -f 1 -l 1 "$out/$name.pdf" 2>/dev/null | awk '/Page +1 size/ { print $4 }')
      over=$(pdftotext -f 1 -l 1 -bbox "$out/$name.pdf" - 2>/dev/null |
        awk -v w="${width:-595}" -F'"' '/<word/ { if ($6 + 0 > w - 10) c++ } END { print c + 0 }')
      [ "$over" = 0 ] || { echo "$name: $over words of page 1 cross the right margin"; failures=$((failures + 1)); }
    fi
  fi
fi
[ -s "$out/$name-stderr.txt" ] && fail "the program wrote to its standard error: $(head -c 300 "$out/$name-stderr.txt")"
echo "$name: files and screenshots in $out"
[ "$failures" -eq 0 ]
