#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program
# (a log file to open, or switches such as -LOG).
#
#   ./run.sh --unit-model [capture.dt] [program arguments...]
# starts the software analyser unit (unitsim) on a private emulated bus first and the program
# with that bus, so that it captures without hardware: the unit streams the raw records of the
# given "*.dt" capture (over and over), or a generated stream without one. The unit and its bus
# folder go away when the program ends.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release/bin

if [[ "${1:-}" != "--unit-model" ]]; then
  exec "$bin/pelmor" "$@"
fi
shift
source=(--generate 400000)
if [[ $# -gt 0 && "$1" == *.dt ]]; then
  [[ -f "$1" ]] || { echo "run.sh: no capture file $1" >&2; exit 2; }
  source=(--dt "$(realpath "$1")")
  shift
fi

# The bus is a folder of sockets that only this user may enter (mktemp makes it 0700); the
# socket paths must stay short, so it lies in the runtime folder or /tmp.
saved_umask=$(umask)
umask 077
bus=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/pelmor-bus-XXXXXX")
chmod 0700 "$bus"
# unitsim runs until its input ends: it reads from a pipe this script holds open.
exec {unit_input}> >("$bin/unitsim" "$bus" "${source[@]}" --loop --rate 4000000 >"$bus.log" 2>&1)
unit_pid=$!
cleanup() {
  exec {unit_input}>&-
  wait "$unit_pid" 2>/dev/null || true
  rm -rf "$bus" "$bus.log"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -e "$bus/dev-1" ]] && break
  sleep 0.1
done
[[ -e "$bus/dev-1" ]] || { echo "run.sh: the unit model did not start:" >&2; cat "$bus.log" >&2; exit 1; }
umask "$saved_umask"
PELMOR_EMULATED_BUS="$bus" "$bin/pelmor" "$@"
