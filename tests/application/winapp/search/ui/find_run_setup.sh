# The set-up shared by the find runs under a window manager (sourced after their arguments are
# checked): a private home, folders and runtime folder for the program, the window manager, and
# the helpers fail and await.
mkdir -p "$out"
home=$(mktemp -d)
pid=
settle_drawn=1
. "$(dirname "$0")/../../../../support/program/settle.sh"
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  stop_wm
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
start_wm || { echo "FAILED: the window manager did not start"; exit 1; }

# The visible window of the program named (a pattern) $1, waited for 30 s at most.
await() {
  local w
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || { echo "FAILED: the program ended"; exit 1; }
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && echo "$w" && return 0
    sleep 0.25
  done
  return 1
}
