#!/bin/bash
# Exports a shared capture as CSV and as text from the real program on the current X display: the
# File menu's commands are chosen with the keyboard, the file name is typed into the Save As
# dialog, and the files written are checked (CR LF lines, CSV fields, the text's final zero
# byte). Then the log is printed through the print options and the toolkit's print dialog to its
# file printer (the only printer offered here): the PDF's pages are rendered with pdftoppm.
# Screenshots, the files and the pages stay in the output folder.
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
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run HOME=$home
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The toolkit offers only its file printer (no print server is asked).
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0" && printf '[Settings]\ngtk-print-backends=file\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
name=$(basename "$capture" .dt)
rm -f "$out/$name.csv" "$out/$name.txt"

. "$(dirname "$0")/../../../support/program/settle.sh"
# The program's visible windows but tooltips.
shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _TOOLTIP || echo "$w"
  done
}

# The program's visible windows besides the main window, tooltips and the floating find buttons
# that a pointer resting on a transaction brings up (a small utility window).
others() {
  local w
  for w in $(shown); do
    [ "$w" = "$main" ] && continue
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
(cd "$home" && exec "$bin/pelmor" "$capture") >"$home/pelmor.out" 2>&1 &
pid=$!
# The main window is up once it is the program's only window (the splash is gone).
main=
for _ in $(seq 1 80); do
  w=$(shown)
  [ "$(echo "$w" | wc -w)" = 1 ] && [[ "$(xdotool getwindowname "$w")" =~ ^Pelmor($|\ -\ ) ]] && main=$w && break
  sleep 0.25
done
[ -n "$main" ] || { echo "the main window did not come up alone (windows: $(shown | tr '\n' ' '))"; exit 1; }
settle "$home/loaded.png"
xdotool mousemove 400 300 click 1
sleep 0.3
# The click selected a row; the exports take the selection, so select every row.
xdotool key --window "$main" ctrl+a
settle "$out/$name-log.png"

# Runs a File menu command by its mnemonic, types the path into the Save As dialog and waits
# for the file.
export_as() {
  local key=$1 path=$2
  xdotool windowfocus --sync "$main"
  menu_command f "$key" || { echo "$name: the File menu did not come up for $key"; return; }
  local dialog=
  for _ in $(seq 1 40); do
    dialog=$(xdotool search --onlyvisible --pid "$pid" --name '^Save' 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.25
  done
  [ -n "$dialog" ] || { echo "$name: no Save As dialog for $key"; return; }
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
  settle "$out/$name-dialog-$key.png"
  xdotool key ctrl+a
  xdotool type --delay 5 "$path"
  settle "$out/$name-typed-$key.png"
  xdotool key Return
  written "$path"
}

failures=0
export_as t "$out/$name.txt"
export_as v "$out/$name.csv"
settle "$out/$name-after.png"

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
  [ "$(tail -c 1 "$out/$name.txt" | od -An -tx1 | tr -d ' ')" = 00 ] || { echo "$name: the text does not end with a zero byte"; failures=$((failures + 1)); }
  grep -q 'SETUP' "$out/$name.txt" || { echo "$name: no SETUP in the text"; failures=$((failures + 1)); }
fi
# Print: the options (Print is the default button), then the print dialog's Print. The print
# takes the selection: a few screens of rows from a clicked one (every row would be hundreds of
# pages).
if command -v pdftoppm >/dev/null; then
  rm -f "$out/$name-page"-*.png "$out/$name.pdf"
  xdotool mousemove 400 300 click 1
  sleep 0.3
  for _ in 1 2 3; do xdotool key --window "$main" shift+Next; done
  sleep 0.3
  xdotool windowfocus --sync "$main"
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
echo "$name: files and screenshots in $out"
[ "$failures" -eq 0 ]
