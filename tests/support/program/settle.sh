# Screen waits of the real-program scripts, sourced by them; they need $home (a scratch folder of
# the script's own), and `menu_command` needs $pid (the program's process). Screen pictures are taken raw (PPM) and compared byte for byte while waiting:
# a fraction of the cost of PNG pictures and ImageMagick's compare. The pictures kept are written
# as PNG. A script that sets settle_drawn=1 also waits until the screen shows more than one colour.
export MAGICK_THREAD_LIMIT=1
settle_drawn=${settle_drawn:-0}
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
# changes (a caret, an outline's marching dots: 30000 bytes at most) for 2 s. With "changed" as
# $2 the screen must first differ from the picture the previous settle kept (for a few seconds at
# most): the step waited for has begun to show. After about 15 s it gives up (status 1).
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
    if { [ $((now - changed)) -ge 600 ] || [ $((now - quiet)) -ge 2000 ]; } &&
      { [ "$settle_drawn" = 0 ] || drawn "$a"; }; then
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
# How many times longer a step may take: a build under a sanitizer starts and answers many times
# slower (PELMOR_STEP_SCALE, set by scripts/asan.sh). A passing wait ends as soon as its state is there.
step_scale=${PELMOR_STEP_SCALE:-1}
step_scale=${step_scale%.*}
[ "${step_scale:-0}" -ge 1 ] 2>/dev/null || step_scale=1
# Runs the command until it succeeds, for 20 s (times the step scale) at most, or for $wait_ms
# when that is set; status 1 when it never did.
wait_until() {
  local end=$(($(ms) + ${wait_ms:-20000} * step_scale))
  until "$@"; do
    [ "$(ms)" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# True while a menu of the program $pid is up (a drop-down or pop-up menu window).
menu_shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_MENU$' && return 0
  done
  return 1
}
# Runs a menu command of the program $pid by its mnemonics: Alt+$1 to the focused window, then $2
# once the menu is up (a busy program opens it late, and the key would go to the window under
# it). Status 1 when no menu came up.
menu_command() {
  local attempt
  # Under load the Alt key press is now and then lost: it is sent again while no menu came up.
  for attempt in 1 2 3; do
    xdotool key "alt+$1"
    if wait_ms=7000 wait_until menu_shown; then
      xdotool key "$2"
      return 0
    fi
  done
  return 1
}
# True while a window manager runs: the root window names its check window, and that window
# exists and names itself. A manager that was killed (kill -9) leaves its properties on the root
# window of a server that is not reset between runs; they alone prove nothing.
wm_running() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
  [ -n "$check" ] &&
    [ "$(xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')" = "$check" ]
}
# Starts openbox with its defaults when no window manager runs ($home/openbox.xml is its empty
# configuration) and waits until it manages the screen (10 s at most; status 1 when it did not).
# wm_pid is its process, empty when another manager ran already; stop_wm ends it.
wm_pid=
start_wm() {
  wm_running && return 0
  printf '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"/>\n' >"$home/openbox.xml"
  openbox --config-file "$home/openbox.xml" >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 40); do wm_running && return 0; sleep 0.25; done
  return 1
}
# Ends the manager start_wm started the way a session ends it (SIGTERM): it takes its properties
# off the root window, so the next run on the display does not take it for a running one.
stop_wm() {
  [ -n "$wm_pid" ] || return 0
  kill -TERM "$wm_pid" 2>/dev/null
  for _ in $(seq 1 40); do kill -0 "$wm_pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  wm_pid=
}
