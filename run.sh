#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program
# (a log file to open, or switches such as -LOG).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/pelmor "$@"
