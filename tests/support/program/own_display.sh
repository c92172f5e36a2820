#!/usr/bin/env bash
# Runs a real-program run (the command line given) on a virtual display of its own, so that runs
# can go side by side: no window, keyboard focus, clipboard or window manager of one run reaches
# another. The server picks a free display number itself (-displayfd), so runs started together
# never race for one. Without Xvfb the command runs as it is (on DISPLAY, or it skips itself).
set -uo pipefail
if ! command -v Xvfb >/dev/null; then
  exec "$@"
fi
dir=$(mktemp -d)
# The run's temporary files go to a folder of its own, removed with it: a program a run ends with
# kill -9 cannot remove its working files, and they would stay in the system's folder.
mkdir "$dir/tmp"
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# -noreset: by default the server resets whenever its last client leaves, and a client that
# connects in that moment cannot open the display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
# The number comes as one line once the server accepts clients; a loaded machine may take a while.
for _ in $(seq 600); do
  [ "$(tail -c 1 "$dir/display" 2>/dev/null | od -An -c | tr -d ' ')" = '\n' ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    server=
    cat "$dir/server.log" >&2
    echo "FAILED: the virtual display did not start" >&2
    exit 1
  fi
  sleep 0.1
done
number=$(head -n 1 "$dir/display")
if [ -z "$number" ]; then
  echo "FAILED: the virtual display gave no number within 60 s" >&2
  exit 1
fi
export DISPLAY=":$number" TMPDIR="$dir/tmp"
unset WAYLAND_DISPLAY
"$@"
exit $?
