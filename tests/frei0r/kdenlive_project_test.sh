#!/bin/bash
# A Kdenlive project that uses the stripe art effect, RGB with period 8, as
# Kdenlive saves it, rendered headless by melt as Kdenlive's renderer does
# (melt project.kdenlive): every frame must be quellmark-cli's picture of it.
# The values the project carries come from the installed effect description:
# the list's value for RGB, and 8 pixels through its factor.
# usage: kdenlive_project_test.sh EFFECT.xml MODULE.so QUELLMARK-CLI
# Exit 77: melt or ffmpeg is not installed.
set -u
effect=$1 module=$2 cli=$3
for tool in melt ffmpeg convert python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
done
tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME/.frei0r-1/lib"
cp "$module" "$HOME/.frei0r-1/lib/"
unset FREI0R_PATH MLT_FREI0R_PLUGIN_PATH
. "$(dirname "$0")/preload_sanitizers.sh"
preload_sanitizers "$module"
if [ -n "${LD_PRELOAD:-}" ]; then
  echo "SKIP: melt does not run with the sanitizers' run-time preloaded"
  exit 77
fi

# What Kdenlive writes for Mode RGB, Period 8, Gap 2, Background black.
read -r mode period gap <<<"$(python3 - "$effect" <<'PY'
import sys, xml.dom.minidom
params = {p.getAttribute("name"): p for p in xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName("parameter")}
mode = params["mode"]
values = mode.getAttribute("paramlist").split(";")
shown = mode.getElementsByTagName("paramlistdisplay")[0].firstChild.data.split(",")
def pixels(name, n):
    return repr(n / float(params[name].getAttribute("factor")))
print(values[shown.index("RGB")], pixels("period", 8), pixels("gap", 2))
PY
)"
[ "$mode" = rgb ] && [ -n "$gap" ] || { echo "FAIL: the effect description gives mode '$mode', period '$period'"; exit 1; }

# testsrc2 makes even sizes only: an odd one is cut from a larger frame.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=62x38:rate=5:duration=0.6,format=rgba,crop=61:37:0:0" -c:v ffv1 \
  "$tmp/clip.mkv" || exit 1
cat >"$tmp/project.kdenlive" <<XML
<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="$tmp">
 <profile description="61x37 5fps" width="61" height="37" progressive="1" sample_aspect_num="1"
          sample_aspect_den="1" display_aspect_num="61" display_aspect_den="37" frame_rate_num="5"
          frame_rate_den="1" colorspace="709"/>
 <producer id="producer0" in="0" out="2">
  <property name="resource">clip.mkv</property>
  <property name="mlt_service">avformat</property>
  <property name="kdenlive:id">2</property>
 </producer>
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.version">1.04</property>
  <entry producer="producer0" in="0" out="2"/>
 </playlist>
 <playlist id="playlist0">
  <entry producer="producer0" in="0" out="2">
   <filter id="filter0">
    <property name="mlt_service">frei0r.quellmark_stripe_art</property>
    <property name="kdenlive_id">frei0r.quellmark_stripe_art</property>
    <property name="mode">$mode</property>
    <property name="period">$period</property>
    <property name="gap">$gap</property>
    <property name="colour-width">0.002</property>
    <property name="background">0x000000ff</property>
    <property name="kdenlive:collapsed">0</property>
   </filter>
  </entry>
 </playlist>
 <tractor id="tractor0" in="0" out="2">
  <track producer="playlist0"/>
 </tractor>
</mlt>
XML
melt -quiet "$tmp/project.kdenlive" -consumer "avformat:$tmp/out.mkv" vcodec=ffv1 pix_fmt=bgra an=1 \
  >"$tmp/melt.log" 2>&1
[ -s "$tmp/out.mkv" ] || { echo "FAIL: melt rendered nothing"; cat "$tmp/melt.log"; exit 1; }
mkdir "$tmp/in" "$tmp/ref"
ffmpeg -nostdin -loglevel error -i "$tmp/clip.mkv" -vf format=rgba "$tmp/in/f%03d.png"
"$cli" rgb -q --period 8 --gap 2 --red 0 --green 0 --blue 0 "$tmp"/in/*.png -o "$tmp/ref/"
ffmpeg -nostdin -loglevel error -i "$tmp/ref/f%03d.png" -f rawvideo -pix_fmt rgba "$tmp/ref.rgba"
ffmpeg -nostdin -loglevel error -i "$tmp/out.mkv" -f rawvideo -pix_fmt rgba "$tmp/out.rgba"
frames=$(find "$tmp/in" -name '*.png' | wc -l)
if [ "$frames" != 3 ] || ! cmp -s "$tmp/out.rgba" "$tmp/ref.rgba"; then
  echo "FAIL: $frames frames; $(cmp "$tmp/out.rgba" "$tmp/ref.rgba" 2>&1 | head -1)"
  exit 1
fi
echo "the Kdenlive project's 3 frames are quellmark-cli's pictures"
