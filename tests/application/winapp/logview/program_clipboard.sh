#!/bin/bash
# Copies rows in the real program, ends it, and checks that a desktop clipboard manager still
# serves both offered formats (the text and the private records) after the program is gone; a
# second program then pastes the records into an empty log and rows are dragged into it from a
# third one. Each log's text is read back through the program's own copy.
# Usage: program_clipboard.sh <program folder> <screenshot folder> <capture.dt>
# It runs on an X server of its own with a window manager and a clipboard manager (X keeps no
# data of an owner that has ended unless a manager stores it).
# Exit 77 (skipped) without Xvfb, xdotool, ImageMagick, xclip, openbox, the clipboard manager's
# daemon, dbus-daemon, the program or the capture.
set -u
bin=$(realpath "$1")
out=$2
capture=$(realpath "$3")
for tool in Xvfb xdotool import xclip xwininfo openbox mate-settings-daemon dbus-daemon python3; do
  command -v "$tool" >/dev/null || exit 77
done
[ -x "$bin/pelmor" ] || exit 77
[ -f "$capture" ] || { echo "FAILED: no capture at $capture"; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
home=$(mktemp -d)
. "$(dirname "$0")/../../../support/program/settle.sh"
pids=
trap 'kill -KILL $pids 2>/dev/null; rm -rf "$home"' EXIT
exec 5>"$home/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids=$!
# The server names its display once it takes clients (late on a loaded machine).
end=$(($(ms) + 60000))
until [ -s "$home/display" ] || [ "$(ms)" -ge "$end" ]; do sleep 0.25; done
[ -s "$home/display" ] || { echo "FAILED: the X server did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$home/display")
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
name=$(basename "$capture" .dt)
cp "$capture" "$home/$name.dt"
private='##TarvoUSBFluxmire2_InternalCopyCF##'

# The manager starts with an empty configuration of its own: given none (/dev/null) it shows a
# syntax-error box, late under load, which takes the keyboard from the program's windows.
start_wm || { echo "FAILED: the window manager did not manage the screen within 10 s"; exit 1; }
pids="$pids $wm_pid"
# The settings daemon's clipboard manager keeps every target an ending owner asks it to store. It
# gets a session bus of its own, which ends with the run, and no accessibility bus, which would
# outlive it.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$home/bus.address" 4>"$home/bus.pid" ||
  exit 77
pids="$pids $(cat "$home/bus.pid")"
DBUS_SESSION_BUS_ADDRESS=$(cat "$home/bus.address") NO_AT_BRIDGE=1 mate-settings-daemon >"$home/manager.out" 2>&1 &
pids="$pids $!"
# The window that owns the selection $1 (0 when none does).
owner() {
  python3 -c 'import ctypes as c, sys; x = c.CDLL("libX11.so.6"); x.XOpenDisplay.restype = c.c_void_p
x.XInternAtom.argtypes = [c.c_void_p, c.c_char_p, c.c_int]; x.XInternAtom.restype = c.c_ulong
x.XGetSelectionOwner.argtypes = [c.c_void_p, c.c_ulong]; x.XGetSelectionOwner.restype = c.c_ulong
d = x.XOpenDisplay(None); print(x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0)) if d else 0)' "$1"
}
managed() { [ "$(owner CLIPBOARD_MANAGER)" != 0 ]; }
# The name of the pointer's cursor (empty for an unnamed one) and its serial, which changes with
# every new cursor.
cursor() {
  python3 -c 'import ctypes as c
class Image(c.Structure):
    _fields_ = [("x", c.c_short), ("y", c.c_short), ("width", c.c_ushort), ("height", c.c_ushort),
                ("xhot", c.c_ushort), ("yhot", c.c_ushort), ("serial", c.c_ulong), ("pixels", c.c_void_p),
                ("atom", c.c_ulong), ("name", c.c_char_p)]
x = c.CDLL("libX11.so.6"); f = c.CDLL("libXfixes.so.3"); x.XOpenDisplay.restype = c.c_void_p
f.XFixesGetCursorImage.argtypes = [c.c_void_p]; f.XFixesGetCursorImage.restype = c.POINTER(Image)
f.XFixesQueryVersion.argtypes = [c.c_void_p, c.POINTER(c.c_int), c.POINTER(c.c_int)]
d = x.XOpenDisplay(None); major = c.c_int(4); minor = c.c_int(0)
if d and f.XFixesQueryVersion(d, c.byref(major), c.byref(minor)):
    i = f.XFixesGetCursorImage(d)
    if i: print((i.contents.name or b"").decode(), i.contents.serial)'
}

failures=0
fail() { echo "$1"; failures=$((failures + 1)); }
# The names of the windows on the screen, with the one that has the keyboard.
window_names() {
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf '"%s" ' "$(xdotool getwindowname "$w")"; done
  printf 'focus "%s"' "$(xdotool getwindowfocus getwindowname 2>/dev/null)"
}
shot() { import -window root "$out/$name-clipboard-$1.png"; }
# The keyboard to window $1, asked for again until it has it (a step at most).
keyboard_to() {
  local end=$(($(ms) + step_ms))
  until [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] || [ "$(ms)" -ge "$end" ]; do
    xdotool windowactivate --sync "$1" 2>/dev/null
    sleep 0.25
  done
}
# A digest of what window $1 shows; still_picture waits (a step at most) until two looks agree.
picture() { import -window "$1" rgb:- 2>/dev/null | md5sum; }
still_picture() {
  local end=$(($(ms) + step_ms)) last now
  last=$(picture "$1")
  while :; do
    sleep 0.25
    now=$(picture "$1")
    if [ "$now" = "$last" ] || [ "$(ms)" -ge "$end" ]; then
      echo "$now"
      return
    fi
    last=$now
  done
}
clip() { xclip -o -selection clipboard -t "$1" 2>/dev/null; }

# Where a window lies on the screen: sets wx, wy, ww, wh.
place() {
  local info
  info=$(xwininfo -id "$1" 2>/dev/null)
  wx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  wy=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  ww=$(sed -n 's/.*Width: *//p' <<<"$info")
  wh=$(sed -n 's/.*Height: *//p' <<<"$info")
  : "${wx:=0}" "${wy:=0}" "${ww:=0}" "${wh:=0}"
}
# The main window of the program $pid: its visible window named "Pelmor", wider than 600 and
# higher than 450 pixels (not the splash screen, 640 x 400, nor a box).
main_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [[ "$(xdotool getwindowname "$w" 2>/dev/null)" =~ ^Pelmor($|\ -\ ) ]] || continue
    place "$w"
    [ "$ww" -gt 600 ] && [ "$wh" -gt 450 ] && echo "$w" && return
  done
}
# The sizes of the program's visible windows, for a failure message.
window_sizes() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    place "$w"
    printf '%sx%s ' "$ww" "$wh"
  done
}
# Steps of the program are awaited for what they bring, each for at most this long (the program
# under a sanitizer on a loaded machine starts and copies many times slower).
step_ms=90000
# The program's question box: a visible window other than the main one, wider than 300 and lower
# than 200 pixels.
question_box() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" = "$main" ] && continue
    place "$w"
    [ "$ww" -gt 300 ] && [ "$wh" -lt 200 ] && echo "$w" && return
  done
}
# Starts the program (with a file or none) on the runtime folder $1 (one instance runs per
# folder): sets pid.
launch() {
  local runtime=$1
  shift
  mkdir -p "$runtime" && chmod 700 "$runtime"
  (cd "$home" && XDG_RUNTIME_DIR=$runtime exec "$bin/pelmor" "$@") >>"$home/pelmor.out" 2>&1 &
  pid=$!
  pids="$pids $pid"
}
# Waits for the main window of the program $pid: sets main. A window seen at first may be
# replaced: the main window is the one seen twice in a row.
await_main() {
  main=
  local seen= end=$(($(ms) + step_ms))
  while [ "$(ms)" -lt "$end" ]; do
    sleep 0.25
    main=$(main_window)
    [ -n "$main" ] && [ "$main" = "$seen" ] && break
    seen=$main
  done
  [ -n "$main" ] || { fail "no main window of its size came up (visible: $(window_sizes))"; exit 1; }
  xdotool windowactivate --sync "$main" 2>/dev/null
}
# Selects four rows from the one at (x, y) in the main window.
select_rows() {
  place "$main"
  xdotool mousemove $((wx + $1)) $((wy + $2)) click 1
  xdotool key shift+Down shift+Down shift+Down
}
# Copies the selection and waits until the clipboard offers the records (emptied first: an
# earlier copy, which a clipboard manager may still serve, is no answer).
copy() {
  xclip -i -selection clipboard </dev/null >/dev/null 2>&1
  xdotool key ctrl+c
  for _ in $(seq 1 40); do
    clip TARGETS | grep -qxF "$private" && return 0
    sleep 0.25
  done
  return 1
}
# Selects four rows from the one at (x, y) and copies them; a click that came while the log was
# still loading selects nothing, so it is tried again until the copy offers the records.
select_and_copy() {
  local end=$(($(ms) + step_ms))
  while [ "$(ms)" -lt "$end" ]; do
    select_rows "$1" "$2"
    xdotool mousemove 5 5
    copy && return 0
  done
  return 1
}
# Selects every row of the focused log and copies them with the toolbar button.
copy_log() {
  place "$main"
  xdotool mousemove $((wx + 300)) $((wy + 167)) click 1
  xdotool key ctrl+a
  toolbar 272
}
# The text of every row of the focused log, through the program's own copy (the clipboard is
# emptied first: a log with no rows copies nothing).
log_text() {
  xclip -i -selection clipboard </dev/null >/dev/null 2>&1
  copy_log
  local end=$(($(ms) + step_ms / 4))
  while [ "$(ms)" -lt "$end" ]; do
    clip TARGETS | grep -qxF "$private" && break
    sleep 0.25
  done
  clip UTF8_STRING
}
# The row lines of the focused log once they are $1: a paste or a drop is applied while the log
# takes its rows in, so its text is read until it holds them (for a step at most); prints the
# last text read.
log_rows_become() {
  local end=$(($(ms) + step_ms)) text
  while :; do
    text=$(log_text | row_lines)
    if [ "$(printf '%s\n' "$text" | sort)" = "$(printf '%s\n' "$1" | sort)" ] || [ "$(ms)" -ge "$end" ]; then
      printf '%s\n' "$text"
      return
    fi
    sleep 0.5
  done
}
# The row lines of a copied text: the detail boxes under a row depend on what the log knows of
# its device (a log of pasted rows has not seen the device's enumeration), and a SOF's microframe
# on what it knows of the bus speed (a few pasted SOFs cannot show a high-speed bus); the rows
# themselves do not.
row_lines() { grep -v '^>>\|^  [|+]' | sed -E 's/^(SOF=[0-9A-F]{3})\([1-8]\/8\)/\1     /'; }
# Clicks the toolbar button at x in the main window (Copy 272).
toolbar() {
  place "$main"
  xdotool mousemove $(($1 + wx)) $((wy + 46)) click 1
  xdotool mousemove 5 5
}

# 1. Copy four rows, end the program through File > Exit (the converted capture's question is
# answered No, the question whether the copied rows stay on the clipboard that follows Yes), read
# both formats.
launch "$home/run" "$home/$name.dt"
await_main
select_and_copy 300 200
clip TARGETS >"$out/$name-clipboard-targets.txt"
clip UTF8_STRING >"$out/$name-clipboard-text.txt"
clip "$private" >"$home/records-running.bin"
shot copied
end=$(($(ms) + step_ms))
until managed || [ "$(ms)" -ge "$end" ]; do sleep 0.25; done
managed || { echo "the clipboard manager did not start"; exit 77; }
menu_command f x || fail "the File menu did not come up"
# The log is closed, then the program; the save question may come at each, the clipboard
# question comes after it. A box is answered once it stands still (at the same place at two looks
# in a row), with the letter of its button once it has the keyboard; one still up two seconds
# after its answer is answered again (the key came before the box took keys). Each box is a
# window of its own: the next one is told by its id.
answers=0 answered= index=0 seen= looks=0
end=$(($(ms) + step_ms))
while [ "$(ms)" -lt "$end" ]; do
  kill -0 "$pid" 2>/dev/null || break
  box=$(question_box)
  if [ -n "$box" ]; then
    place "$box"
    at="$box $wx $wy $ww $wh"
    answer=
    if [ "$at" = "$seen" ]; then
      if [ "$box" != "$answered" ]; then
        index=$answers answers=$((answers + 1)) answered=$box looks=0 answer=1
        [ "$index" = 0 ] && shot exit-question
        [ "$index" = 1 ] && shot clipboard-question
      elif [ $((looks += 1)) -ge 8 ]; then
        looks=0 answer=1
      fi
    fi
    if [ -n "$answer" ]; then
      xdotool windowfocus --sync "$box" 2>/dev/null
      if [ "$index" = 0 ]; then xdotool key n; else xdotool key y; fi
    fi
    seen=$at
  fi
  sleep 0.25
done
echo "$answers questions were answered at the exit"
if kill -0 "$pid" 2>/dev/null; then
  shot not-ended
  fail "the program did not end through File > Exit"
  exit 1
fi
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
# The manager takes the clipboard over once the program's window is gone, which it learns from the
# X server after the program has ended: until then nobody offers anything.
end=$(($(ms) + step_ms / 4))
while :; do
  clip TARGETS >"$home/targets-after.txt"
  grep -qxF "$private" "$home/targets-after.txt" || [ "$(ms)" -ge "$end" ] && break
  sleep 0.25
done
clip UTF8_STRING >"$home/text-after.txt"
clip "$private" >"$home/records-after.bin"
if ! grep -qxF "$private" "$out/$name-clipboard-targets.txt" || ! grep -q 'I N\|OUT\|SOF' "$out/$name-clipboard-text.txt" ||
  [ ! -s "$home/records-running.bin" ]; then
  fail "the copy did not offer the text and the records"
elif ! grep -qxF "$private" "$home/targets-after.txt" || ! grep -qxF UTF8_STRING "$home/targets-after.txt"; then
  fail "after the program ended the clipboard offers: $(tr '\n' ' ' <"$home/targets-after.txt") (the program wrote: $(tail -c 600 "$home/pelmor.out"); the manager wrote: $(tail -c 600 "$home/manager.out"))"
elif ! cmp -s "$out/$name-clipboard-text.txt" "$home/text-after.txt" ||
  ! cmp -s "$home/records-running.bin" "$home/records-after.bin"; then
  fail "the copied rows changed after the program ended"
else
  echo "$(wc -l <"$home/text-after.txt") text lines and $(wc -c <"$home/records-after.bin") record bytes kept after the program ended"
fi

# 2. A new program pastes the stored records into its empty log: the log's text is the copied
# text. A second instance (its own runtime folder) opens the capture for the drag that follows;
# the two lie side by side.
launch "$home/run"
target_pid=$pid
launch "$home/run2" "$home/$name.dt"
source_pid=$pid
pid=$source_pid
await_main
source=$main
pid=$target_pid
await_main
target=$main
for w in "$source" "$target"; do xdotool windowsize --sync "$w" 630 840; done
xdotool windowmove --sync "$source" 0 0
xdotool windowmove --sync "$target" 645 0
# Paste with the keyboard into the fresh log, as a user would: its window has the keyboard (once
# the other program, which started last, has settled: it may still take the keyboard for its own
# window). The paste has taken once the log's window shows another picture than the still one
# before it; the log's own copy below takes the clipboard from the manager, which a loaded machine
# may not have let answer the paste yet.
still_picture "$source" >/dev/null
keyboard_to "$target"
before=$(still_picture "$target")
keyboard_to "$target"
stored=$(owner CLIPBOARD)
xdotool key ctrl+v
end=$(($(ms) + step_ms / 2))
until [ "$(picture "$target")" != "$before" ] || [ "$(ms)" -ge "$end" ]; do sleep 0.25; done
# The paste asks the clipboard manager for the records in the program's own time, which a loaded
# machine delays: emptying the clipboard to read the log back before then leaves nothing to paste.
# The program takes keys and clicks in order, so the log's own copy, which takes the clipboard
# from the manager, comes after the paste; until then the clipboard is left as it is.
copy_log
end=$(($(ms) + step_ms / 4))
until [ "$(owner CLIPBOARD)" != "$stored" ] || [ "$(ms)" -ge "$end" ]; do sleep 0.25; done
pasted=$(log_rows_become "$(row_lines <"$out/$name-clipboard-text.txt")")
shot pasted
if [ -z "$pasted" ] || [ "$pasted" != "$(row_lines <"$out/$name-clipboard-text.txt")" ]; then
  fail "the pasted log's text differs from the copied text: $(printf '%s\n' "$pasted" | head -3) (windows shown: $(window_names))"
fi

# 3. Rows dragged from the other program's log into the pasted log: the pasted log gains them.
pid=$source_pid
main=$source
xdotool windowactivate --sync "$main" 2>/dev/null
dragged=$(select_and_copy 200 300 && clip UTF8_STRING | row_lines)
place "$main"
sx=$((wx + 200)) sy=$((wy + 320))
place "$target"
tx=$((wx + 200)) ty=$((wy + 500))
# The drag starts once the pointer, the button held on the selected rows, passes the toolkit's
# threshold: the source program then owns the drag's selection. Over the other log the pointer
# shows the copy cursor once that log has answered that it takes the rows (the source's own log
# refuses them, with the no-drop cursor); the button is let go only then, and the drop is over when
# the pointer shows no drag cursor any more.
before=$(owner XdndSelection)
end=$(($(ms) + step_ms))
xdotool mousemove "$sx" "$sy" mousedown 1
step=0
until [ "$(owner XdndSelection)" != "$before" ] || [ "$(ms)" -ge "$end" ]; do
  [ "$step" -lt 40 ] && step=$((step + 2)) && xdotool mousemove $((sx + step)) "$sy"
  sleep 0.1
done
[ "$(owner XdndSelection)" != "$before" ] || fail "no drag started on the selected rows (cursor: $(cursor))"
for step in $(seq 1 12); do
  xdotool mousemove $((sx + (tx - sx) * step / 12)) $((sy + (ty - sy) * step / 12))
done
# Each move over the log is a new position for it to answer.
step=0
until [[ "$(cursor)" =~ ^(dnd-)?copy\  ]] || [ "$(ms)" -ge "$end" ]; do
  step=$((step + 1))
  xdotool mousemove $((tx + step % 2)) "$ty"
  sleep 0.1
done
[[ "$(cursor)" =~ ^(dnd-)?copy\  ]] || fail "the log did not take the dragged rows (cursor: $(cursor))"
xdotool mouseup 1
until ! [[ "$(cursor)" =~ ^dnd- ]] || [ "$(ms)" -ge "$end" ]; do sleep 0.1; done
shot dragged
pid=$target_pid
main=$target
xdotool windowactivate --sync "$main" 2>/dev/null
expected=$(printf '%s\n%s\n' "$pasted" "$dragged" | sort)
dropped=$(log_rows_become "$expected")
if [ -z "$dragged" ] || [ "$(printf '%s\n' "$dropped" | sort)" != "$expected" ]; then
  fail "after the drop the log holds $(printf '%s\n' "$dropped" | wc -l) lines, not the pasted and the dragged rows"
fi
echo "screenshots in $out"
[ "$failures" -eq 0 ]
