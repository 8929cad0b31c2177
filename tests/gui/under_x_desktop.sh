#!/bin/bash
# Runs a widget test on the virtual desktop (Xvfb and openbox, the X11
# platform) instead of the offscreen one, as the program meets a real X server.
#
#   under_x_desktop.sh TEST [ARGS...]
#
# Exits 77 (skipped) when Xvfb, openbox, xdpyinfo or xprop is missing.
set -u

for tool in Xvfb openbox xdpyinfo xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages: xvfb openbox x11-utils)"
    exit 77
  fi
done

work=$(mktemp -d)
# shellcheck source=../../tools/x_desktop.sh
source "$(dirname "$0")/../../tools/x_desktop.sh"
cleanup() {
  for pid in "${DESKTOP_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

if ! start_desktop "$work"; then
  echo "FAIL: $DESKTOP_ERROR"
  exit 1
fi
"$@"
