#!/bin/bash
# quellmark_stripe_art as GStreamer's frei0r element
# (frei0r-filter-quellmark-stripe-art) in gst-launch-1.0, against
# quellmark-cli: pictures of widths that are no multiple of 16 and the
# parameters as GStreamer names them (the background as three channels).
# The module is found as a user's copy is, in ~/.frei0r-1/lib.
# usage: gstreamer_frames_test.sh MODULE.so QUELLMARK-CLI
# Exit 77: GStreamer's tools or its frei0r plug-in are not installed.
set -u
module=$1 cli=$2
same_pixels=$(dirname "$0")/../packaging/same_pixels.sh
for tool in gst-launch-1.0 gst-inspect-1.0 ffmpeg convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home  # and so a registry of its own
mkdir -p "$HOME/.frei0r-1/lib"
cp "$module" "$HOME/.frei0r-1/lib/"
unset FREI0R_PATH GST_PLUGIN_PATH
. "$(dirname "$0")/preload_sanitizers.sh"
preload_sanitizers "$module"
element=frei0r-filter-quellmark-stripe-art
if ! gst-inspect-1.0 "$element" >"$tmp/inspect.log" 2>&1; then
  if gst-inspect-1.0 frei0r >/dev/null 2>&1; then
    echo "FAIL: GStreamer's frei0r plug-in does not show $element"; cat "$tmp/inspect.log"; exit 1
  fi
  echo "SKIP: GStreamer's frei0r plug-in is not installed (gstreamer1.0-plugins-bad)"
  exit 77
fi

failures=0
check() {  # name size cli-mode "cli options" element-properties...
  local name=$1 size=$2 mode=$3 options=$4
  shift 4
  # testsrc2 makes even sizes only: the picture is cut from a larger one.
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=$((${size%x*} + 1))x$((${size#*x} + 1)),format=rgb24,crop=${size%x*}:${size#*x}:0:0" \
    -frames:v 1 "$tmp/$name.png"
  # shellcheck disable=SC2086
  "$cli" "$mode" -q $options "$tmp/$name.png" -o "$tmp/$name-cli.png"
  if ! gst-launch-1.0 -q filesrc location="$tmp/$name.png" ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! \
      "$element" "$@" ! videoconvert ! pngenc ! filesink location="$tmp/$name-gst.png" >"$tmp/$name.log" 2>&1; then
    echo "FAIL $name: gst-launch-1.0"; cat "$tmp/$name.log"; failures=$((failures + 1)); return
  fi
  bash "$same_pixels" "$tmp/$name-gst.png" "$tmp/$name-cli.png" || { echo "FAIL $name"; failures=$((failures + 1)); }
}
check defaults 61x37 cmy ""
check rgb_8_2 854x480 rgb "--period 8 --gap 2 --red 0 --green 0 --blue 0" \
  mode=rgb period=0.008 gap=0.002 background-r=0 background-g=0 background-b=0
check cmy_width_3 1366x21 cmy "--period 7 --gap 3 --colour-width 3 --red 30 --green 200 --blue 90" \
  period=0.007 gap=0.003 colour-width=0.003 background-r=0.11764706 background-g=0.78431373 background-b=0.35294118
[ $failures = 0 ] && echo "every GStreamer picture is the CLI's"
[ $failures = 0 ]
