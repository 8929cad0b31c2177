#!/bin/bash
# The README's install command: `cmake --install BUILD --prefix P --component
# frei0r` puts the module, and nothing else, into P/lib/frei0r-1, and ffmpeg
# loads it from there (through FREI0R_PATH, as P is not /usr or /usr/local).
# usage: install_test.sh BUILD-FOLDER
set -u
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/usr" --component frei0r >"$tmp/log" || { cat "$tmp/log"; exit 1; }
installed=$(cd "$tmp/usr" && find . -type f)
if [ "$installed" != "./lib/frei0r-1/quellmark_stripe_art.so" ]; then
  echo "FAIL: installed: $installed"
  exit 1
fi
if ! command -v ffmpeg >/dev/null; then
  echo "installed; SKIP of the ffmpeg check: ffmpeg is not installed"
  exit 0
fi
export HOME=$tmp/home
. "$(dirname "$0")/preload_sanitizers.sh"
preload_sanitizers "$tmp/usr/lib/frei0r-1/quellmark_stripe_art.so"
if ! FREI0R_PATH=$tmp/usr/lib/frei0r-1 ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=32x16:duration=0.2 \
    -vf frei0r=quellmark_stripe_art -f null -; then
  echo "FAIL: ffmpeg does not load the installed module"
  exit 1
fi
echo "installed into lib/frei0r-1 and loaded by ffmpeg"
