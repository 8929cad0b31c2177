#!/bin/bash
# End to end: the real program in a real X server with a window manager, as a
# user has it. Checks that it loaded the labels' Tahoma-compatible font where
# fontconfig has no Tahoma, clicks "transform to CMY" with real input events, compares the
# view on the screen with the CMY stripe art of the built-in picture, clicks
# "close" and expects exit code 0.
#
#   e2e_xvfb.sh QUELLMARK GUI_CMY_REFERENCE
#
# Needs Xvfb, openbox, xdotool, xdpyinfo, xwininfo and xprop (x11-utils) and
# ImageMagick (import, convert, compare); exits 77 (skipped) when one is missing.
set -u

quellmark=$1
reference_tool=$2

for tool in Xvfb openbox xdotool xdpyinfo xwininfo xprop import convert compare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages: xvfb openbox xdotool x11-utils imagemagick)"
    exit 77
  fi
done

work=$(mktemp -d)
app_pid=
# shellcheck source=../../tools/x_desktop.sh
source "$(dirname "$0")/../../tools/x_desktop.sh"
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for pid in "${DESKTOP_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

start_desktop "$work" || fail "$DESKTOP_ERROR"

"$reference_tool" "$work/expected.bmp" || fail "no reference picture"

caption='Quellmark （色RGB & CMY・埋め尽くし  linear） by Tarnevik, March 13, 2016'
# Starts the program and waits for its window; fails when the program ends first.
start_program() {
  "$quellmark" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
if ! start_program; then
  answering=no
  xdpyinfo >/dev/null 2>&1 && answering=yes
  fail "the window did not appear at DISPLAY=$DISPLAY (the server answers xdpyinfo: $answering).
The program said: $(cat "$work/app.log")
The server said: $(cat "$work/xvfb.log")"
fi
sleep 1  # placed by the window manager and painted

# The labels are drawn in the Tahoma-compatible font of fonts-wine, which the
# program registers itself where fontconfig has no Tahoma; FreeType maps the
# file it reads.
tahoma=/usr/share/wine/fonts/tahoma.ttf
if [ -e "$tahoma" ] && ! fc-list 2>/dev/null | grep -qi tahoma; then
  grep -qF "$tahoma" "/proc/$app_pid/maps" || fail "the window did not load $tahoma"
fi

# Controls' positions are in the client area; the pointer moves on the screen.
left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
click_at() { xdotool mousemove $((left + $1)) $((top + $2)) click 1; }

import -window "$window" "$work/before.png" || fail "no screenshot"
convert "$work/before.png" -crop 510x637+344+48 +repage "$work/before-view.png"

click_at $((56 + 76)) $((304 + 20))  # transform to CMY
expected_view="$work/expected.png"
convert "$work/expected.bmp" "$expected_view"

differing=
for _ in $(seq 50); do
  sleep 0.2
  import -window "$window" "$work/after.png" || fail "no screenshot"
  convert "$work/after.png" -crop 510x637+344+48 +repage "$work/view.png"
  differing=$(compare -metric AE "$work/view.png" "$expected_view" null: 2>&1)
  [ "$differing" = "0" ] && break
done
[ "$differing" = "0" ] || fail "the view differs from the CMY stripe art in $differing pixels"
unchanged=$(compare -metric AE "$work/before-view.png" "$expected_view" null: 2>&1)
[ "$unchanged" != "0" ] || fail "the view showed the stripe art before the click"

# Nothing but the view changed: the pixel right of it is the window's background.
background=$(convert "$work/after.png" -format '%[pixel:p{900,300}]' info:)
before_background=$(convert "$work/before.png" -format '%[pixel:p{900,300}]' info:)
[ "$background" = "$before_background" ] || fail "the window's background changed"

click_at $((56 + 68)) $((704 + 28))  # close
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the program did not end after \"close\""
fi
wait "$app_pid"
code=$?
app_pid=
[ "$code" = "0" ] || fail "exit code $code"
echo "PASS: CMY stripe art shown at (344, 48); \"close\" ended the program with code 0"
