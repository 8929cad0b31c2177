#!/bin/bash
# A project saved by Kdenlive 22.12 with the Stripe Art effect set in its
# panel to Mode RGB and Period 8 (kdenlive/stripe_art_rgb_period_8.kdenlive,
# a 62 x 38 clip of 3 frames at 5 per second; only its folder is written
# @ROOT@), rendered headless by melt as Kdenlive's renderer does (melt
# project.kdenlive): every frame must be quellmark-cli's picture of it. The
# values Kdenlive saved must also be what the installed effect description
# makes of RGB and 8 pixels, through its list and its factor.
# usage: kdenlive_project_test.sh EFFECT.xml MODULE.so QUELLMARK-CLI
# Exit 77: melt, ffmpeg, ImageMagick or python3 is not installed.
set -u
effect=$1 module=$2 cli=$3
project=$(dirname "$0")/kdenlive/stripe_art_rgb_period_8.kdenlive
for tool in melt ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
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
if [ -n "${LD_PRELOAD:-}" ]; then
  echo "SKIP: melt does not run with the sanitizers' run-time preloaded"
  exit 77
fi

if ! python3 - "$effect" "$project" <<'PY'
import sys, xml.dom.minidom
params = {p.getAttribute("name"): p for p in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("parameter")}
mode = params["mode"]
values = mode.getAttribute("paramlist").split(";")
shown = mode.getElementsByTagName("paramlistdisplay")[0].firstChild.data.split(",")
filters = [f for f in xml.dom.minidom.parse(sys.argv[2]).getElementsByTagName("filter")
           if any(p.getAttribute("name") == "mlt_service" and p.firstChild.data == "frei0r.quellmark_stripe_art"
                  for p in f.getElementsByTagName("property"))]
assert filters, "the project has no stripe art filter"
for f in filters:
    saved = {p.getAttribute("name"): p.firstChild.data for p in f.getElementsByTagName("property")}
    assert saved["mode"] == values[shown.index("RGB")], saved["mode"]
    assert round(float(saved["period"]) * float(params["period"].getAttribute("factor"))) == 8, saved["period"]
PY
then
  echo "FAIL: the project's values are not what the effect description makes of RGB and 8 pixels"
  exit 1
fi

ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=62x38:rate=5:duration=0.6,format=rgba" -c:v ffv1 \
  "$tmp/clip.mkv" || exit 1
sed "s|@ROOT@|$tmp|g" "$project" >"$tmp/project.kdenlive"
# Kdenlive's main track of black runs on for 100 minutes; its renderer gives
# melt the project's length, as here (frames 0 to 2).
melt_render "$tmp/out.mkv" "$tmp/melt.log" "$tmp/project.kdenlive" in=0 out=2
[ -s "$tmp/out.mkv" ] || { echo "FAIL: melt rendered nothing"; cat "$tmp/melt.log"; exit 1; }
mkdir "$tmp/in" "$tmp/ref"
ffmpeg -nostdin -loglevel error -i "$tmp/clip.mkv" -vf format=rgba "$tmp/in/f%03d.png"
"$cli" rgb -q --period 8 "$tmp"/in/*.png -o "$tmp/ref/"
ffmpeg -nostdin -loglevel error -i "$tmp/ref/f%03d.png" -f rawvideo -pix_fmt rgba "$tmp/ref.rgba"
ffmpeg -nostdin -loglevel error -i "$tmp/out.mkv" -f rawvideo -pix_fmt rgba "$tmp/out.rgba"
frames=$(find "$tmp/in" -name '*.png' | wc -l)
if [ "$frames" != 3 ] || ! cmp -s "$tmp/out.rgba" "$tmp/ref.rgba"; then
  echo "FAIL: $frames frames; $(cmp "$tmp/out.rgba" "$tmp/ref.rgba" 2>&1 | head -1)"
  exit 1
fi
echo "the Kdenlive project's 3 frames are quellmark-cli's pictures"
