#!/bin/bash
# The window program where no display can be had: one line on standard error
# saying so, and exit code 1 (not an abort), both with DISPLAY unset and with
# DISPLAY naming a server that does not exist.
#
#   no_display_test.sh QUELLMARK
set -u

quellmark=$1
failed=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

expect_one_line() {  # what the case is, then the command
  local what=$1
  shift
  timeout 30 "$@" 2>"$err" >/dev/null
  local rc=$?
  local lines
  lines=$(wc -l <"$err")
  if [ "$rc" != 1 ] || [ "$lines" != 1 ] || ! grep -q '^quellmark: .*DISPLAY' "$err"; then
    echo "FAIL ($what): exit code $rc, $lines lines on standard error:"
    cat "$err"
    failed=1
  fi
}

expect_one_line "DISPLAY unset" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quellmark"

# A display number nobody serves: no socket and no lock file for it.
n=4711
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
expect_one_line "DISPLAY=:$n" env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" "$quellmark"

exit $failed
