#!/bin/bash
# End to end: the real program in a real X server. Clicks "transform to CMY"
# with real input events, compares the view on the screen with the CMY stripe
# art of the built-in picture, clicks "close" and expects exit code 0.
#
#   e2e_xvfb.sh QUELLMARK GUI_CMY_REFERENCE
#
# Needs Xvfb, xdotool and ImageMagick (import, convert, compare); exits 77
# (skipped) when one is missing.
set -u

quellmark=$1
reference_tool=$2

for tool in Xvfb xdotool import convert compare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages: xvfb xdotool imagemagick)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# A free display number: Xvfb writes the one it took to the given descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

"$reference_tool" "$work/expected.bmp" || fail "no reference picture"

"$quellmark" >"$work/app.log" 2>&1 &
app_pid=$!

caption='Quellmark （色RGB & CMY・埋め尽くし  linear） by Tarnevik, March 13, 2016'
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear: $(cat "$work/app.log")"
sleep 0.5  # first paint

# No window manager: the X window is the client area, so control positions are window-relative.
import -window "$window" "$work/before.png" || fail "no screenshot"
convert "$work/before.png" -crop 510x637+344+48 +repage "$work/before-view.png"

xdotool mousemove --window "$window" $((56 + 76)) $((304 + 20)) click 1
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

xdotool mousemove --window "$window" $((56 + 68)) $((704 + 28)) click 1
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
