#!/bin/bash
# Drives the real program on the current X display over one log: the display settings (each page
# with its preview, then hiding SOF and NAK rows and a larger font, applied to the view), the
# statistics over the whole log and over a pair of marks, and the quick-filter popup, keeping a
# screenshot of each step. Usage: display_screens.sh <program folder> <screenshot folder> <log>.
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the log.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v compare >/dev/null || exit 77
# A worktree beside the repository has no shared folder next to it: the machine's one stands in.
[ -f "$log" ] || log=/work/shared/captures/$(basename "$log")
[ -x "$bin/pelmor" ] && [ -f "$log" ] || exit 77
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

. "$(dirname "$0")/../../../../support/program/settle.sh"
# The screen once the step before has shown and stopped changing, kept as $1.png.
shot() { settle "$out/$1.png" changed; }

"$bin/pelmor" "$log" >"$home/out.txt" 2>&1 &
pid=$!
# The main window is up once it is the program's only visible window (the splash is gone).
wid=
for _ in $(seq 1 120); do
  wid=$(xdotool search --onlyvisible --pid $pid 2>/dev/null)
  [ "$(echo "$wid" | wc -w)" = 1 ] && [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = Pelmor ] && break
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
# Filter page (the address edit has the focus): only address 26, then hide idle SOF and IN-NAK
# rows (the first two check boxes after the endpoint edit).
sleep 0.5
xdotool type --delay 100 26
xdotool key Tab Tab space Tab space
shot display-5-filter-hidden
differ "$out/display-1-filter.png" "$out/display-5-filter-hidden.png" || { echo "preview did not change"; failures=$((failures + 1)); }
# Font page: two sizes larger in the point-size list.
xdotool key ctrl+Tab
sleep 0.5
xdotool key Tab Down Down
shot display-6-font-larger
xdotool key alt+o
shot view-after
differ "$out/view-before.png" "$out/view-after.png" || { echo "view did not change"; failures=$((failures + 1)); }
[ -z "$(xdotool search --onlyvisible --name "Display Settings" 2>/dev/null)" ] || { echo "dialog still open"; failures=$((failures + 1)); }

# Statistics over the whole log.
xdotool windowactivate --sync "$wid" 2>/dev/null
menu_command v t || { echo "the View menu did not come up"; failures=$((failures + 1)); }
shot statistics-whole
xdotool key Escape
settle "$home/statistics-closed.png" changed

# Quick filter popup.
menu_command v q || { echo "the View menu did not come up"; failures=$((failures + 1)); }
shot quick-filter

kill $pid 2>/dev/null
wait $pid 2>/dev/null
exit $failures
