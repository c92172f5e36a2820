#!/usr/bin/env bash
# Runs the command given under a window manager (openbox) on the current display, for window
# tests of what only shows once a manager frames the windows (a window held back until its frame
# is known, a move the manager overrides). The manager is ended with the command.
set -uo pipefail
home=$(mktemp -d)
. "$(dirname "$0")/settle.sh"
trap 'stop_wm; rm -rf "$home"' EXIT
if ! command -v openbox >/dev/null; then
  echo "openbox is not installed" >&2
  exit 77
fi
start_wm || { echo "FAILED: the window manager did not come up" >&2; exit 1; }
PELMOR_WINDOW_MANAGER=1 "$@"
