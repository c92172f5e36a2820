#!/bin/bash
# Opens logs in the real program on the current X display, keeps a screenshot of each and checks
# that End, Home and Page Up sent with xdotool move the rows shown (the pictures of the window
# differ). Usage: program_screens.sh <program folder> <screenshot folder> <log>...
# A folder among the logs stands for every ".dt" and ".plg" file in it. Exit 77 (skipped)
# without a display, xdotool, ImageMagick, the program or any log.
set -u
bin=$1
out=$2
shift 2
[ -n "${DISPLAY:-}" ] || exit 77
command -v xdotool >/dev/null && command -v import >/dev/null && command -v compare >/dev/null || exit 77
[ -x "$bin/pelmor" ] || exit 77
logs=()
declare -A seen
add() {
  local real
  real=$(realpath "$1")
  [ -n "${seen[$real]:-}" ] && return
  seen[$real]=1
  logs+=("$real")
}
for arg in "$@"; do
  if [ -d "$arg" ]; then
    for f in "$arg"/*.dt "$arg"/*.plg; do [ -f "$f" ] && add "$f"; done
  elif [ -f "$arg" ]; then
    add "$arg"
  fi
done
[ "${#logs[@]}" -gt 0 ] || exit 77
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

settle_drawn=1
. "$(dirname "$0")/../../../support/program/settle.sh"

failures=0
for log in "${logs[@]}"; do
  name=$(basename "$log")
  "$bin/pelmor" "$log" >"$home/$name.out" 2>&1 &
  pid=$!
  # The main window is up once it is the program's only visible window (the splash is gone).
  for _ in $(seq 1 80); do
    [ "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)" = 1 ] &&
      [[ "$(xdotool getwindowname "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)")" =~ ^Pelmor($|\ -\ ) ]] && break
    sleep 0.25
  done
  if ! settle "$out/$name.png"; then echo "$name: the window did not settle"; fi
  # The rows area of the log frame takes the keys once clicked.
  xdotool mousemove 400 300 click 1
  settle "$home/end.png" changed
  xdotool key Home
  settle "$out/$name-home.png" changed
  xdotool key End
  settle "$out/$name-end.png" changed
  xdotool key Prior
  settle "$out/$name-pageup.png" changed
  if ! differ "$out/$name-home.png" "$out/$name-end.png"; then echo "$name: End did not move the rows"; failures=$((failures + 1)); fi
  if ! differ "$out/$name-end.png" "$out/$name-pageup.png"; then echo "$name: Page Up did not move the rows"; failures=$((failures + 1)); fi
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$name: screenshots in $out"
done
[ "$failures" -eq 0 ]
