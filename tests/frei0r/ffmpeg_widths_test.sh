#!/bin/bash
# The README's ffmpeg chain for widths that are no multiple of 16 (854 for
# 480p, 1080 for portrait phone video, 1366): the frame padded on the right
# with white to a multiple of 16, filtered, and cut back, is quellmark-cli's
# picture of the whole frame (a cut cell counts white outside, as the CLI's).
# usage: ffmpeg_widths_test.sh MODULE.so QUELLMARK-CLI
# Exit 77: ffmpeg or ImageMagick is not installed.
set -u
module=$1 cli=$2
same_pixels=$(dirname "$0")/../packaging/same_pixels.sh
for tool in ffmpeg convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME/.frei0r-1/lib"
cp "$module" "$HOME/.frei0r-1/lib/"
unset FREI0R_PATH
. "$(dirname "$0")/preload_sanitizers.sh"
preload_sanitizers "$module"
failures=0
for case in "854x480 cmy|0.008 cmy --period 8" "1080x64 rgb|0.006|0.002|0.003|black rgb --gap 2 --colour-width 3 --red 0 --green 0 --blue 0" \
            "1366x40 cmy|0.005|0.001|0.001 cmy --period 5 --gap 1 --colour-width 1"; do
  read -r size params mode options <<<"$case"
  width=${size%x*}
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 -c:v libx264 -pix_fmt yuv420p \
    "$tmp/clip.mp4"
  ffmpeg -nostdin -loglevel error -y -i "$tmp/clip.mp4" -vf format=rgb24 "$tmp/frame.png"
  # shellcheck disable=SC2086
  "$cli" "$mode" -q $options "$tmp/frame.png" -o "$tmp/cli.png"
  ffmpeg -nostdin -loglevel error -y -i "$tmp/clip.mp4" \
    -vf "format=rgba,pad=ceil(iw/16)*16:ih:0:0:white,frei0r=quellmark_stripe_art:$params,crop=$width:ih:0:0" \
    "$tmp/ffmpeg.png"
  bash "$same_pixels" "$tmp/ffmpeg.png" "$tmp/cli.png" || { echo "FAIL $size $params"; failures=$((failures + 1)); }
done
[ $failures = 0 ] && echo "the padded chain gives the CLI's picture at 854, 1080 and 1366"
[ $failures = 0 ]
