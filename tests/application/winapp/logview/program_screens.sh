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

# Screen pictures are taken raw (PPM) and compared byte for byte while waiting: a fraction of the
# cost of PNG pictures and ImageMagick's compare. The pictures kept are written as PNG.
export MAGICK_THREAD_LIMIT=1
ms() { local t=${EPOCHREALTIME/./}; echo $((10#$t / 1000)); }
# True when the raw picture $1 shows more than one colour: its pixels, shifted by one, differ.
drawn() {
  local header size
  header=$(head -n 3 "$1" | wc -c)
  size=$(stat -c %s "$1")
  ! cmp -s -n $((size - header - 3)) -i "$header:$((header + 3))" "$1" "$1"
}
# Keeps the raw picture $1 as $2 (PNG), with a raw copy among the scratch files for `differ`;
# it is also the picture the next settle starts from.
keep() { cp "$1" "$home/settled.ppm" && cp "$1" "$home/${2##*/}.ppm" && convert "$1" -quality 11 "$2"; }
# Saves the screen as $1 once it has stopped changing: the same picture for 0.6 s, or only small
# changes (a caret, an outline's marching dots: 30000 bytes at most) for 2 s, and showing more
# than one colour. With "changed" as $2 the screen must first differ from the picture the
# previous settle kept (for a few seconds at most): the step waited for has begun to show. After
# about 15 s it gives up (status 1).
settle() {
  local a=$home/settle-a.ppm b=$home/settle-b.ppm now changed quiet end n
  import -window root -depth 8 "$a" 2>/dev/null
  if [ "${2:-}" = changed ] && [ -f "$home/settled.ppm" ]; then
    for _ in $(seq 1 20); do
      cmp -s "$a" "$home/settled.ppm" || break
      sleep 0.1
      import -window root -depth 8 "$a" 2>/dev/null
    done
  fi
  now=$(ms) && changed=$now && quiet=$now && end=$((now + 15000))
  while :; do
    sleep 0.15
    import -window root -depth 8 "$b" 2>/dev/null || { [ "$(ms)" -lt "$end" ] || return 1; continue; }
    now=$(ms)
    n=$(cmp -l "$a" "$b" 2>/dev/null | head -n 30001 | wc -l)
    mv "$b" "$a"
    [ "$n" -gt 0 ] && changed=$now
    [ "$n" -gt 30000 ] && quiet=$now
    if { [ $((now - changed)) -ge 600 ] || [ $((now - quiet)) -ge 2000 ]; } && drawn "$a"; then
      keep "$a" "$1"
      return 0
    fi
    [ "$now" -lt "$end" ] || { keep "$a" "$1"; return 1; }
  done
}
# True when two pictures differ in any pixel; those a settle kept are compared by their raw copies.
differ() {
  local a=$home/${1##*/}.ppm b=$home/${2##*/}.ppm
  if [ -f "$a" ] && [ -f "$b" ]; then
    ! cmp -s "$a" "$b"
  else
    [ "$(compare -metric AE "$1" "$2" null: 2>&1)" != "0" ]
  fi
}

failures=0
for log in "${logs[@]}"; do
  name=$(basename "$log")
  "$bin/pelmor" "$log" >"$home/$name.out" 2>&1 &
  pid=$!
  # The main window is up once it is the program's only visible window (the splash is gone).
  for _ in $(seq 1 80); do
    [ "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)" = 1 ] &&
      [ "$(xdotool getwindowname "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)")" = Pelmor ] && break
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
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$name: screenshots in $out"
done
[ "$failures" -eq 0 ]
