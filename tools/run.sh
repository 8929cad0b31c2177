#!/usr/bin/env bash
# Installs what is needed, builds the program and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quellmark quellmark-cli
program=build/release/main_window/gui/quellmark
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<TXT
There is no display here (DISPLAY is not set), so the window cannot open.
Run it under a virtual X server instead, for example:

  xvfb-run -a -s '-screen 0 1600x900x24' $program &
  # or: Xvfb :99 -screen 0 1600x900x24 & DISPLAY=:99 $program

and look at it with: DISPLAY=:99 import -window root screen.png
The command-line tool needs no display: build/release/cli/quellmark-cli --help
TXT
  exit 2
fi
exec "$program"
