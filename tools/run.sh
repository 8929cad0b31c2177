#!/usr/bin/env bash
# Installs what building and running need, builds every part (the window,
# quellmark-cli, the GEGL operation, the frei0r filter) and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake --preset release >/dev/null
# Every part, so that the README's install commands find what they install.
cmake --build --preset release -j "$(nproc)"
program=$PWD/build/release/main_window/gui/quellmark
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A display number no X server uses here, so that the example runs as written.
  n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  cat >&2 <<TXT
There is no display here (DISPLAY is not set), so the window cannot open.
It can run on a virtual screen and be looked at as a picture (the Debian
packages xvfb and imagemagick, which bash tools/test.sh installs):

  Xvfb :$n -screen 0 1600x900x24 &
  DISPLAY=:$n $(printf %q "$program") &
  sleep 3; DISPLAY=:$n import -window root screen.png

The command-line tool needs no display: $PWD/build/release/cli/quellmark-cli --help
TXT
  exit 2
fi
exec "$program"
