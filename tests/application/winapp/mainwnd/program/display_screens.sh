#!/bin/bash
# Drives the real program on the current X display over one log: the display settings (each page
# with its preview, then hiding SOF and NAK rows and a larger font, applied to the view), the
# statistics over the whole log and over a pair of marks (Escape with their scope list open closing
# the list alone, the next Escape the dialog), and the quick-filter popup, keeping a
# screenshot of each step. Usage: display_screens.sh <program folder> <screenshot folder> <log>.
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
for tool in xdotool xwininfo import compare python3; do command -v "$tool" >/dev/null || exit 77; done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

. "$(dirname "$0")/../../../../support/program/settle.sh"
# The screen once the step before has shown and stopped changing, kept as $1.png.
shot() { settle "$out/$1.png" changed; }
# Rows of the hidden kinds in the display-settings dialog of each screen kept as $1.png, $2.png...:
# prints for each the count of lines drawn across the dialog (a SOF row draws one over the
# preview's width) and of pixels of the NAK handshake's red.
hidden_kinds() {
  local info name pictures=()
  info=$(xwininfo -id "$(xdotool search --onlyvisible --name "Display Settings" 2>/dev/null | head -n1)" 2>/dev/null)
  for name in "$@"; do pictures+=("$home/$name.png.ppm"); done
  python3 - "$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")" "$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")" \
    "$(sed -n 's/.*Width: *//p' <<<"$info")" "$(sed -n 's/.*Height: *//p' <<<"$info")" "${pictures[@]}" <<'EOF'
import sys
x0, y0, w, h = (int(v or 0) for v in sys.argv[1:5])
counts = []
for picture in sys.argv[5:]:
    data = open(picture, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, depth
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    left, right = max(0, x0), min(width, x0 + w)
    lines = reds = 0
    for y in range(max(0, y0), min(height, y0 + h)):
        row = pixels[(y * width + left) * 3:(y * width + right) * 3]
        # A line across: the middle half of the row is black.
        if row and not row[len(row) // 12 * 3:len(row) // 12 * 9].strip(b"\0"):
            lines += 1
        if b"\xff\0\0" in row:
            reds += sum(1 for p in zip(row[0::3], row[1::3], row[2::3]) if p == (255, 0, 0))
    counts += [lines, reds]
print(*counts)
EOF
}

"$bin/pelmor" "$log" >"$home/out.txt" 2>"$home/err.txt" &
pid=$!
# The main window is up once it is the program's only visible window (the splash is gone).
wid=
for _ in $(seq 1 120); do
  wid=$(xdotool search --onlyvisible --pid $pid 2>/dev/null)
  [ "$(echo "$wid" | wc -w)" = 1 ] && [[ "$(xdotool getwindowname "$wid" 2>/dev/null)" =~ ^Pelmor($|\ -\ ) ]] && break
  wid=
  sleep 0.25
done
[ -n "$wid" ] || { echo "the main window did not come up"; exit 1; }
xdotool windowactivate --sync "$wid" 2>/dev/null
failures=0
settle "$out/view-before.png"

# Display settings: each page with its preview.
menu_command v y || { echo "the View menu did not come up"; failures=$((failures + 1)); }
shot display-1-filter
for page in 2-font 3-colour 4-advanced; do
  xdotool key ctrl+Tab
  shot "display-$page"
done
xdotool key ctrl+Tab
settle "$home/filter-again.png" changed
# Filter page (the address edit has the focus): only address 26; then idle SOF and IN-NAK rows
# hidden through their check boxes' mnemonics.
xdotool type --delay 100 26
shot display-5-filter-address
differ "$out/display-1-filter.png" "$out/display-5-filter-address.png" || { echo "preview did not change"; failures=$((failures + 1)); }
xdotool key alt+s alt+i
shot display-6-filter-hidden
read -r sof_before nak_before sof_after nak_after <<<"$(hidden_kinds display-5-filter-address display-6-filter-hidden)"
echo "SOF lines $sof_before -> $sof_after, NAK pixels $nak_before -> $nak_after"
if ! [ "${sof_after:-0}" -lt "${sof_before:-0}" ] || ! [ "${nak_after:-0}" -lt "${nak_before:-0}" ]; then
  echo "hiding idle SOF and IN-NAK rows did not take rows out of the preview"
  failures=$((failures + 1))
fi
# Font page: two sizes larger in the point-size list.
xdotool key ctrl+Tab
settle "$home/font-again.png" changed
xdotool key Tab Down Down
shot display-7-font-larger
xdotool key alt+o
shot view-after
differ "$out/view-before.png" "$out/view-after.png" || { echo "view did not change"; failures=$((failures + 1)); }
[ -z "$(xdotool search --onlyvisible --name "Display Settings" 2>/dev/null)" ] || { echo "dialog still open"; failures=$((failures + 1)); }
# Nothing on stderr while the sheet was open (toolkit warnings among them).
if [ -s "$home/err.txt" ]; then
  echo "stderr while the display settings were open: $(head -n1 "$home/err.txt")"
  failures=$((failures + 1))
fi

# Statistics over the whole log.
xdotool windowactivate --sync "$wid" 2>/dev/null
menu_command v t || { echo "the View menu did not come up"; failures=$((failures + 1)); }
shot statistics-whole
xdotool key Escape
settle "$home/statistics-closed.png" changed

# Statistics again: Escape while the scope list is open closes the list alone; the next one closes
# the dialog, and the program lives.
menu_command v t || { echo "the View menu did not come up"; failures=$((failures + 1)); }
settle "$home/statistics-again.png" changed
# The list opens with a click on the scope box's arrow (its right end, at the dialog's top).
stats=$(xdotool search --onlyvisible --name "^Statistics$" 2>/dev/null | head -n1)
width=$(xwininfo -id "$stats" 2>/dev/null | sed -n 's/.*Width: *//p')
xdotool mousemove --window "$stats" $((${width:-40} - 20)) 20 click 1
shot statistics-scope-open
differ "$home/statistics-again.png" "$out/statistics-scope-open.png" || { echo "the scope list did not open"; failures=$((failures + 1)); }
xdotool key Escape
settle "$out/statistics-scope-escape.png" changed
if ! kill -0 $pid 2>/dev/null; then
  echo "the program ended on Escape with the statistics' scope list open"
  failures=$((failures + 1))
  exit $failures
fi
[ -n "$(xdotool search --onlyvisible --name "^Statistics$" 2>/dev/null)" ] || { echo "Escape with the scope list open closed the statistics"; failures=$((failures + 1)); }
differ "$out/statistics-scope-open.png" "$out/statistics-scope-escape.png" || { echo "the scope list stayed open after Escape"; failures=$((failures + 1)); }
xdotool key Escape
settle "$home/statistics-closed-again.png" changed
[ -z "$(xdotool search --onlyvisible --name "^Statistics$" 2>/dev/null)" ] || { echo "statistics still open after the second Escape"; failures=$((failures + 1)); }

# Quick filter popup.
menu_command v q || { echo "the View menu did not come up"; failures=$((failures + 1)); }
shot quick-filter

kill -KILL $pid 2>/dev/null
wait $pid 2>/dev/null
exit $failures
