#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release/bin/pelmor
if [ ! -x "$bin" ]; then
  echo "run.sh: everything built; the program 'pelmor' is not part of the build yet." >&2
  exit 0
fi
exec "$bin" "$@"
