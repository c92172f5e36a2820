#!/bin/bash
# Request details in the real program on the current X display: opens the enumeration of a
# low-speed mouse, clicks the expand button of its first GET_DESCRIPTOR request, picks a field in
# the detail window (its bytes get outlined in the view), checks that the detail window then takes
# the keyboard (Down moves its own row, Ctrl+C copies its listing), and shows
# the device summary bar, which follows the focused row. A detail window destroyed from outside
# leaves the program running and a new one opens. The request-window display method changed in
# Display Settings reaches the open view: one detail window before, two after. A second log in
# front hides the detail windows of the first; its tab brings them back. Screenshots are kept.
# Usage: program_details.sh <program folder> <screenshot folder> <capture>
# Exit 77 (skipped) without a display, xdotool, ImageMagick, the program or the capture.
set -u
bin=$1
out=$2
log=$3
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v compare >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
[ -f "$log" ] || { echo "FAILED: no capture at $log"; exit 1; }
mkdir -p "$out"
home=$(mktemp -d)
. "$(dirname "$0")/../../../support/program/settle.sh"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  stop_wm
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Highlights outlined with marching dots (always on screen, unlike the blinking contrast style).
mkdir -p "$XDG_CONFIG_HOME/Tarvo, LTD./Pelmor"
printf '[DefaultAdvanced]\nHilightStyle=0\n' >"$XDG_CONFIG_HOME/Tarvo, LTD./Pelmor/profile.ini"

# A window manager decides which window is active; without one that check is left out.
wm=0
command -v openbox >/dev/null && start_wm
wm_running && wm=1
failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

"$bin/pelmor" "$log" >"$home/out.txt" 2>&1 &
pid=$!
pids+=($pid)
main=
for _ in $(seq 1 80); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [[ "$(xdotool getwindowname "$w")" =~ ^Pelmor($|\ -\ ) ]] && main=$w
  done
  [ -n "$main" ] && break
  sleep 0.25
done
[ -n "$main" ] || { echo "the main window did not appear"; exit 1; }
xdotool windowmove --sync "$main" 0 0 2>/dev/null
settle "$home/start.png"
# The rows take the keys once clicked; Home shows the enumeration from its start (the log may
# still be loading: tried until the rows move).
for _ in $(seq 1 5); do
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove --window "$main" 400 300 click 1
  sleep 0.3
  xdotool key Home
  settle "$out/details-rows.png"
  differ "$home/start.png" "$out/details-rows.png" && break
done
# Home once more now that the rows are there (the first one may have come while they loaded).
xdotool mousemove --window "$main" 400 300 click 1
sleep 0.3
xdotool key Home
settle "$out/details-rows.png"

# The expand button of the first GET_DESCRIPTOR request: the first button picture from the top
# in the strip of the screen where the "info" column starts.
convert "$out/details-rows.png" -crop 200x1000+740+0 +repage "$home/strip.png"
at=$(compare -metric AE -subimage-search "$home/strip.png" "$bin/res/203.png" null: 2>&1 | sed -n 's/.*@ \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r bx by <<<"${at:-0 0}"
xdotool mousemove $((740 + bx + 6)) $((by + 6)) click 1
detail=
for _ in $(seq 1 20); do
  detail=$(xdotool search --onlyvisible --name "^Request details$" 2>/dev/null | head -1)
  [ -n "$detail" ] && break
  sleep 0.25
done
settle "$out/details-window.png"
# A window's place and size on the screen: x y width height.
geometry() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=//p' | tr '\n' ' '; }
# The window lies inside the 1280x1024 screen; its size is at least $2 x $3.
inside() {
  local x y w h
  read -r x y w h <<<"$(geometry "$1")"
  [ -n "$h" ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 1024 ] &&
    [ "$w" -ge "$2" ] && [ "$h" -ge "$3" ]
}
if [ -z "$detail" ]; then
  fail "no detail window opened"
else
  # Sized for its GET_DESCRIPTOR fields (the last size, 440 x 300, is the least) and on the screen.
  inside "$detail" 440 300 || fail "the detail window is cut by the screen or smaller than its last size ($(geometry "$detail"))"
  # With the window manager's frame (its title bar and borders) too.
  read -r fx fy fw fh <<<"$(xwininfo -frame -id "$detail" 2>/dev/null | sed -n 's/.*Absolute upper-left [XY]: *\(-\?[0-9]*\)/\1/p; s/.*\(Width\|Height\): *\([0-9]*\)/\2/p' | tr '\n' ' ')"
  [ -n "${fh:-}" ] && [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le 1280 ] && [ $((fy + fh)) -le 1024 ] ||
    fail "the detail window's frame leaves the screen (${fx:-?} ${fy:-?} ${fw:-?} x ${fh:-?})"
  # The groups' captions ("Device descriptor (USB 2.00, ...)") whole in the name column: each one
  # read on the screen ends with its closing parenthesis.
  if command -v tesseract >/dev/null; then
    import -window root -crop "$(xwininfo -id "$detail" | sed -n 's/.*Width: *//p')x$(xwininfo -id "$detail" | sed -n 's/.*Height: *//p')+$(xwininfo -id "$detail" | sed -n 's/.*Absolute upper-left X: *//p')+$(xwininfo -id "$detail" | sed -n 's/.*Absolute upper-left Y: *//p')" "$out/details-captions.png"
    convert "$out/details-captions.png" -resize 200% "$home/captions.png"
    OMP_THREAD_LIMIT=1 tesseract "$home/captions.png" "$home/captions" --psm 6 >/dev/null 2>&1
    captions=$(grep -o 'descriptor (.*' "$home/captions.txt" 2>/dev/null)
    [ -n "$captions" ] || fail "no descriptor caption read in the detail window (see $out/details-captions.png)"
    while IFS= read -r caption; do
      [[ "$caption" == *")"* ]] || fail "the caption '$caption' is cut (see $out/details-captions.png)"
    done <<<"$captions"
  fi
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  # The first field row (bmRequestType): its byte is outlined in the view, left of the window.
  xdotool mousemove --window "$detail" 80 105 click 1
  settle "$out/details-outline.png"
  convert "$out/details-window.png" -crop 780x600+0+100 +repage "$home/rows-before.png"
  convert "$out/details-outline.png" -crop 780x600+0+100 +repage "$home/rows-after.png"
  differ "$home/rows-before.png" "$home/rows-after.png" || fail "picking a field outlined nothing in the view"
  # The window takes the keyboard once clicked into: Down moves its own row, and Ctrl+C copies its
  # listing, not the view's rows.
  if [ "$wm" = 1 ]; then
    sleep 0.5
    active=$(xdotool getactivewindow 2>/dev/null)
    [ "$active" = "$detail" ] || fail "a click into the detail window left the keyboard elsewhere ($active, not $detail)"
  fi
  xdotool key Down
  settle "$out/details-down.png" changed
  read -r dx dy dw dh <<<"$(geometry "$detail")"
  convert "$out/details-outline.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$home/detail-before.png"
  convert "$out/details-down.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$home/detail-after.png"
  differ "$home/detail-before.png" "$home/detail-after.png" || fail "Down in the detail window did not move its row"
  if command -v xclip >/dev/null; then
    xdotool key ctrl+c
    for _ in $(seq 1 20); do
      xclip -o -selection clipboard 2>/dev/null | grep -q "^ bmRequestType *| 0x80" && break
      sleep 0.25
    done
    xclip -o -selection clipboard 2>/dev/null | grep -q "^ bmRequestType *| 0x80" ||
      fail "Ctrl+C in the detail window did not copy its listing ($(xclip -o -selection clipboard 2>/dev/null | head -c 80))"
  fi
fi

# The detail window destroyed on the server by another X client (not by its close button, as a
# window manager or xkill-like tools may): the program goes on, and the same expand button opens
# a new detail window (the gone one is not looked for again).
if [ -n "$detail" ]; then
  xdotool windowclose "$detail" 2>/dev/null
  for _ in $(seq 1 40); do
    xdotool search --onlyvisible --name "^Request details$" 2>/dev/null | grep -qx "$detail" || break
    sleep 0.25
  done
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "the program ended when its detail window was destroyed from outside"
    cat "$home/out.txt"
    exit 1
  fi
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove $((740 + bx + 6)) $((by + 6)) click 1
  again=
  for _ in $(seq 1 40); do
    again=$(xdotool search --onlyvisible --name "^Request details$" 2>/dev/null | grep -vx "$detail" | head -1)
    [ -n "$again" ] && break
    sleep 0.25
  done
  [ -n "$again" ] || fail "the expand button opened no detail window after the first was destroyed from outside"
  settle "$out/details-window-again.png"
  again_size=$(geometry "$again")
  # A second click on the same expand button brings that window to the front and leaves the
  # keyboard with the main window.
  if [ -n "$again" ]; then
    [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove $((740 + bx + 6)) $((by + 6)) click 1
    settle "$home/second-click.png"
    [ "$(xdotool search --onlyvisible --name "^Request details$" 2>/dev/null | grep -c .)" = 1 ] ||
      fail "a second click on the expand button opened another detail window"
    if [ "$wm" = 1 ]; then
      active=$(xdotool getactivewindow 2>/dev/null)
      [ "$active" = "$main" ] || fail "a second click on the expand button took the keyboard from the main window ($active, not $main)"
    fi
  fi
fi

# The request-window display method changed in Display Settings reaches the open view: under the
# default one window, the details of a second request replace the open window; after OK with
# "A window for every request", the first request's details open beside the second's.
detail_windows() { xdotool search --onlyvisible --name "^Request details$" 2>/dev/null; }
# Waits until $1 detail windows are open, none of them $2 (a window that must have gone).
wait_details() {
  for _ in $(seq 1 80); do
    w=$(detail_windows)
    [ "$(echo "$w" | grep -c .)" = "$1" ] && { [ -z "${2:-}" ] || ! echo "$w" | grep -qx "$2"; } && return 0
    sleep 0.25
  done
  return 1
}
if [ -n "${again:-}" ]; then
  # The second expand button from the top: the first button picture below the first one.
  below=$((by + 12))
  convert "$out/details-rows.png" -crop 200x$((1000 - below))+740+$below +repage "$home/strip2.png"
  at=$(compare -metric AE -subimage-search "$home/strip2.png" "$bin/res/203.png" null: 2>&1 | sed -n 's/.*@ \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  read -r cx cy <<<"${at:-0 0}"
  cy=$((below + cy))
  # Detail windows open beside their rows, over the buttons: each is moved below the main window.
  xdotool windowmove --sync "$again" 20 720 2>/dev/null
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  xdotool mousemove $((740 + cx + 6)) $((cy + 6)) click 1
  if ! wait_details 1 "$again"; then
    fail "one window at a time: the second request's details did not replace the open window ($(detail_windows | grep -c .) open)"
  fi
  settle "$out/details-method1-replaced.png"
  replaced=$(detail_windows)
  xdotool windowmove --sync "$replaced" 20 720 2>/dev/null
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  menu_command v y || fail "the View menu did not come up for Display Settings"
  dialog=
  for _ in $(seq 1 80); do
    dialog=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Display Settings$" 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.25
  done
  if [ -z "$dialog" ]; then
    fail "Display Settings did not open"
  else
    settle "$home/display-settings.png"
    for _ in 1 2 3; do xdotool key ctrl+Tab; done
    settle "$home/display-advanced.png" changed
    # "A window for every request", the first radio button under the prefetch box of the Advanced page.
    xdotool mousemove --window "$dialog" 60 110 click 1
    settle "$out/details-method0-chosen.png"
    xdotool key alt+o
    for _ in $(seq 1 80); do
      xdotool search --all --onlyvisible --pid "$pid" --name "^Display Settings$" 2>/dev/null | grep -q . || break
      sleep 0.25
    done
    [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove $((740 + bx + 6)) $((by + 6)) click 1
    if wait_details 2 && detail_windows | grep -qx "$replaced"; then
      settle "$out/details-method0-two.png"
      # The first request's details open again at the size they had: what the window manager
      # changes after a window is shown is no size the user gave, so windows do not grow from
      # one open to the next.
      third=$(detail_windows | grep -vx "$replaced" | head -1)
      read -r _ _ w1 h1 <<<"${again_size:-}"
      read -r _ _ w2 h2 <<<"$(geometry "$third")"
      [ -n "${w1:-}" ] && [ "${w2:-}" = "$w1" ] && [ "${h2:-}" = "$h1" ] ||
        fail "the detail window changed its size from one open to the next (${w1:-?}x${h1:-?}, then ${w2:-?}x${h2:-?})"
    else
      settle "$out/details-method0-two.png"
      fail "after Display Settings OK with \"A window for every request\" the open view still keeps one detail window ($(detail_windows | grep -c .) open; see $out/details-method0-two.png)"
    fi
  fi
fi

# The detail windows belong to their log: a second log opened (handed over by a second start)
# takes the front and the windows go; a click on the first log's tab brings them back, a click on
# the second one's hides them again.
open_details=$(detail_windows | grep -c .)
other=$(cd "$(dirname "$log")" && pwd)/cdc-hid-badge.dt
if [ "$open_details" -ge 1 ] && [ -f "$other" ]; then
  (cd "$home" && timeout 30 "$bin/pelmor" "$other" >"$home/handover.txt" 2>&1) || fail "the second start that hands over $other failed: $(cat "$home/handover.txt")"
  wait_details 0 || fail "the detail windows of the first log stayed on screen over the second log ($(detail_windows | grep -c .) shown)"
  settle "$out/details-other-log.png"
  [ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
  # The tabs lie below the toolbar and the VBUS bar: the first at the left, the second after it.
  xdotool mousemove --window "$main" 60 102 click 1
  wait_details "$open_details" || fail "the detail windows did not come back with their log's tab ($(detail_windows | grep -c .) of $open_details shown)"
  settle "$out/details-log-back.png"
  xdotool mousemove --window "$main" 250 102 click 1
  wait_details 0 || fail "a click on the other log's tab left the detail windows on screen ($(detail_windows | grep -c .) shown)"
  settle "$out/details-other-tab.png"
  xdotool mousemove --window "$main" 60 102 click 1
  wait_details "$open_details" || fail "the detail windows did not come back on the second return"
else
  fail "no detail window open for the switch of logs, or no second capture at $other"
fi

# The device summary bar (View > Device Summary) and the focused row it follows. The detail
# windows, which take the keyboard when clicked into, go below the main window first.
for w in $(detail_windows); do xdotool windowmove --sync "$w" 700 760 2>/dev/null; done
[ "$wm" = 1 ] && xdotool windowactivate --sync "$main" 2>/dev/null
xdotool mousemove --window "$main" 400 300 click 1
sleep 0.5
xdotool key Home
settle "$home/home.png"
menu_command v s || fail "the View menu did not come up"
summary=
for _ in $(seq 1 20); do
  summary=$(xdotool search --onlyvisible --name "^Device summary$" 2>/dev/null | head -1)
  [ -n "$summary" ] && break
  sleep 0.25
done
if [ -z "$summary" ]; then
  fail "no device summary bar"
else
  settle "$out/details-summary-opened.png"
  # Beside the view, below the main window's menu bar, not over it, and inside the screen.
  read -r _ main_y _ _ <<<"$(geometry "$main")"
  read -r _ summary_y _ _ <<<"$(geometry "$summary")"
  inside "$summary" 250 100 || fail "the device summary is not inside the screen ($(geometry "$summary"))"
  [ "${summary_y:-0}" -ge $((main_y + 40)) ] || fail "the device summary covers the main window's menu bar ($(geometry "$summary"))"
  xdotool windowmove "$summary" 700 420 2>/dev/null
  xdotool mousemove --window "$main" 400 300 click 1
  for _ in $(seq 1 2); do xdotool key Down; done
  settle "$out/details-summary-1.png"
  for _ in $(seq 1 14); do xdotool key Down; done
  settle "$out/details-summary-2.png"
  differ "$out/details-summary-1.png" "$out/details-summary-2.png" || fail "the summary did not follow the focus"
fi
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "screenshots in $out"
[ "$failures" -eq 0 ]
