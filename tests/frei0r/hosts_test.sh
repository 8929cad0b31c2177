#!/bin/bash
# quellmark_stripe_art in a real host, ffmpeg or melt, against quellmark-cli:
# short generated clips (odd sizes, transparency, an H.264 one) go through
# the host's own frei0r filter with parameters in the host's own syntax, are
# written losslessly (FFV1), and every frame is compared byte for byte with
# the CLI's picture of that frame.
#
# usage: hosts_test.sh ffmpeg|melt MODULE.so QUELLMARK-CLI
# The module is found the way a user's copy is: in ~/.frei0r-1/lib (HOME
# points into a temporary folder). Exit 77: the host is not installed.
set -u
host=$1 module=$2 cli=$3
for tool in ffmpeg "$host"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (bash tools/install-deps.sh test installs it)"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME/.frei0r-1/lib"
cp "$module" "$HOME/.frei0r-1/lib/"
unset FREI0R_PATH MLT_FREI0R_PLUGIN_PATH
. "$(dirname "$0")/preload_sanitizers.sh"
. "$(dirname "$0")/melt_render.sh"
preload_sanitizers "$module"
if [ -n "${LD_PRELOAD:-}" ] && [ "$host" = melt ]; then
  # melt 7.12 hangs at start with them preloaded, with or without this filter.
  echo "SKIP: melt does not run with the sanitizers' run-time preloaded"
  exit 77
fi

failures=0
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A clip of 3 frames: FFV1 in RGB(A) (kind rgb or alpha, alpha varying over
# the frame), or H.264 in 4:2:0 (kind h264), as most camera clips are.
make_clip() {  # size kind file
  # testsrc2 makes even sizes only: an odd one is cut from a larger frame.
  local w=${1%x*} h=${1#*x}
  local source="testsrc2=size=$((w + w % 2))x$((h + h % 2)):rate=5:duration=0.6,crop=$w:$h:0:0"
  case $2 in
    rgb) ff -f lavfi -i "$source,format=rgba" -c:v ffv1 "$3" ;;
    alpha) ff -f lavfi -i "$source,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(7*X+13*Y,256)'" \
             -c:v ffv1 "$3" ;;
    h264) ff -f lavfi -i "$source" -c:v libx264 -pix_fmt yuv420p "$3" ;;
  esac
}

# One case: size kind, the CLI's mode and options, and the host's way of
# saying the same (ffmpeg: filter_params; melt: properties).
check() {  # name size kind cli-mode "cli options" host-arguments...
  local name=$1 size=$2 kind=$3 mode=$4 options=$5
  shift 5
  local dir=$tmp/$name
  mkdir -p "$dir/in" "$dir/ref"
  local clip=$dir/clip.mkv
  [ "$kind" = h264 ] && clip=$dir/clip.mp4
  make_clip "$size" "$kind" "$clip" || { echo "FAIL $name: no clip"; failures=$((failures + 1)); return; }
  case $host in
    ffmpeg) ff -i "$clip" -vf "frei0r=quellmark_stripe_art${1:+:$1}" -c:v ffv1 "$dir/out.mkv" ;;
    melt) melt_render "$dir/out.mkv" "$dir/melt.log" "$clip" -filter frei0r.quellmark_stripe_art "$@" ;;
  esac
  if [ ! -s "$dir/out.mkv" ]; then
    echo "FAIL $name: $host wrote nothing"; cat "$dir/melt.log" 2>/dev/null; failures=$((failures + 1)); return
  fi
  # The frames as the filter received them: 8-bit RGBA, as the host converts.
  ff -i "$clip" -vf format=rgba "$dir/in/f%03d.png"
  # shellcheck disable=SC2086
  "$cli" "$mode" -q $options "$dir"/in/*.png -o "$dir/ref/"
  ff -i "$dir/ref/f%03d.png" -f rawvideo -pix_fmt rgba "$dir/ref.rgba"
  ff -i "$dir/out.mkv" -f rawvideo -pix_fmt rgba "$dir/out.rgba"
  local frames
  frames=$(ls "$dir/in" | wc -l)
  if [ "$frames" -lt 3 ]; then
    echo "FAIL $name: $frames frames"; failures=$((failures + 1))
  elif ! cmp -s "$dir/out.rgba" "$dir/ref.rgba"; then
    local w=${size%x*} h=${size#*x} at
    at=$(cmp "$dir/out.rgba" "$dir/ref.rgba" | sed -n 's/.*byte \([0-9]*\).*/\1/p')
    if [ -n "$at" ]; then
      local pixel=$(((at - 1) / 4))
      echo "FAIL $name: frame $((pixel / (w * h))) x $((pixel % w)) y $((pixel % (w * h) / w)) differs"
    else
      echo "FAIL $name: $(stat -c %s "$dir/out.rgba") bytes against $(stat -c %s "$dir/ref.rgba")"
    fi
    failures=$((failures + 1))
  else
    echo "ok   $name ($size, $kind, $frames frames)"
  fi
}

case $host in
  ffmpeg)
    # Debian 12's ffmpeg (5.1) hands frei0r filters rows padded to the
    # processor's alignment (up to 64 bytes), which frei0r has no way to
    # say, so its frames are tested at widths of a multiple of 16 pixels;
    # odd heights and every width are tested through melt and directly.
    check defaults 64x48 rgb cmy ""
    check rgb_hex_colour 112x61 rgb rgb "--period 5 --gap 2 --colour-width 3 --red 32 --green 64 --blue 128" \
      "rgb|0.005|0.002|0.003|0x204080"
    check named_colour_alpha 96x37 alpha cmy "--period 4 --gap 1 --colour-width 1 --red 255 --green 165 --blue 0" \
      "cmy|0.004|0.001|0.001|orange"
    check float_colour_h264 320x240 h264 rgb "--period 8 --gap 3 --colour-width 2 --red 51 --green 102 --blue 153" \
      "rgb|0.008|0.003|0.002|0.2/0.4/0.6"
    ;;
  melt)
    check defaults 64x48 rgb cmy ""
    check by_name_odd 97x61 rgb rgb "--period 5 --gap 2 --colour-width 3 --red 32 --green 64 --blue 128" \
      mode=rgb period=0.005 gap=0.002 colour-width=0.003 "background=#204080"
    # (melt 7.12 makes a 7 x 5 clip's frames white before any filter.)
    check by_index_small 9x7 rgb cmy "--period 3 --gap 1 --colour-width 1 --red 255 --green 204 --blue 0" \
      0=cmy 1=0.003 2=0.001 3=0.001 4=0xffcc00ff
    check alpha_odd 33x17 alpha rgb "--period 6 --gap 0 --colour-width 2 --red 0 --green 0 --blue 0" \
      mode=rgb "background=#000000"
    ;;
  *) echo "usage: $0 ffmpeg|melt MODULE.so QUELLMARK-CLI"; exit 2 ;;
esac
[ $failures = 0 ] && echo "every frame is the CLI's picture"
exit $((failures > 0))
