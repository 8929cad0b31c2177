#!/usr/bin/env bash
# quellmark:stripe-art in the gegl tool on a 6000 x 4000 PNG, side by side with
#   plain   load and save alone (the floor; the operation may add 5 %)
#   gegl    GEGL's own closest pipeline, pixelize + video-degradation
#   stripes the operation, CMY, period 8, gap 2
# once writing PNG (what a user does; the encoder's time depends on how well
# the result compresses, and stripes compress far better than a photograph)
# and once writing raw 16-bit PPM, whose cost is the same for any picture, so
# that the difference is the operations' own work. Then, in the same GEGL:
#   pieces  cells of 3072 x 1024 on the same picture, rendered in 256 x 256
#           pieces (as an interactive program asks) against one request; the
#           widened, cached requests keep this within 1.5 x
#   plane   an input without bounds (gegl:checkerboard), the operation and a
#           64 x 64 crop, with gap 2 against gap 0 (within 2 x)
# Usage: bench/gegl_bench.sh [folder holding quellmark-stripe-art.so] [hyperfine runs] [outputs: "png ppm"]
# Needs hyperfine, the gegl tool, pkg-config with libgegl-dev and ImageMagick
# (convert, for the input: the built-in picture scaled up, with some noise),
# and GEGL's Python bindings for the system's Python (python3-gi, gir1.2-gegl-0.4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
plugins=$(realpath "${1:-build/dev/gegl_op/plug-ins}")
runs=${2:-5}
exts=${3:-png ppm}
for tool in hyperfine gegl pkg-config convert python3 /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "gegl_bench: $tool is needed" >&2; exit 1; }
done
[ -f "$plugins/quellmark-stripe-art.so" ] || { echo "gegl_bench: no quellmark-stripe-art.so in $plugins" >&2; exit 1; }
# GEGL_PATH replaces GEGL's own folder, so both are named.
export GEGL_PATH="$plugins:$(pkg-config --variable=pluginsdir gegl-0.4)"

work=$(mktemp -d "${TMPDIR:-/tmp}/gegl_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
in=$work/in.png
convert "$here/../resources/builtin_picture.bmp" -filter Lanczos -resize '6000x4000!' \
  -seed 1 -attenuate 0.4 +noise Gaussian -depth 8 -type TrueColor "PNG24:$in"

for ext in $exts; do
  json=$work/times-$ext.json
  # The gegl tool takes everything after "--" as operations: the output comes first.
  hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
    -n "plain $ext" "gegl '$in' -o '$work/plain.$ext'" \
    -n "gegl $ext" "gegl '$in' -o '$work/gegl.$ext' -- gegl:pixelize size-x=6 size-y=8 gegl:video-degradation" \
    -n "stripes $ext" "gegl '$in' -o '$work/stripes.$ext' -- quellmark:stripe-art mode=cmy period=8 gap=2"
done

python3 - "$work"/times-*.json <<'PY'
import json, sys
print()
for path in sys.argv[1:]:
    results = {r["command"].split()[0]: r for r in json.load(open(path))["results"]}
    ext = path.rsplit("-", 1)[1].split(".")[0]
    print(f"writing {ext.upper()}:")
    for name in ("plain", "gegl", "stripes"):
        r = results[name]
        print(f"  {name:8} mean {r['mean']:6.3f} s  median {r['median']:6.3f} s  (sd {r['stddev']:.3f}, "
              f"min {r['min']:.3f})  user {r['user']:.3f} s  system {r['system']:.3f} s")
    for stat in ("median", "user"):
        plain, gegl, stripes = (results[n][stat] for n in ("plain", "gegl", "stripes"))
        print(f"  by {stat}: stripes add {100 * (stripes / plain - 1):+.1f} % to plain (limit +5 %); "
              f"pixelize + video-degradation add {100 * (gegl / plain - 1):+.1f} %")
PY

# Pieces against one request: the picture is decoded into memory first, so
# that only the operation is timed (CPU time of the process, all threads).
cat >"$work/pieces.py" <<'PY'
import sys, time, gi
gi.require_version('Gegl', '0.4')
from gi.repository import Gegl
Gegl.init(None)
path, piece = sys.argv[1], int(sys.argv[2])
graph = Gegl.Node()
load = graph.create_child('gegl:load')
load.set_property('path', path)
box = load.get_bounding_box()
source = Gegl.Buffer.new("R'G'B' u8", 0, 0, box.width, box.height)
load.blit_buffer(source, box, 0, Gegl.AbyssPolicy.NONE)
graph = Gegl.Node()
buffer_source = graph.create_child('gegl:buffer-source')
buffer_source.set_property('buffer', source)
op = graph.create_child('quellmark:stripe-art')
op.set_property('period', 1024)
op.set_property('color-width', 1024)
buffer_source.connect_to('output', op, 'input')
out = Gegl.Buffer.new("R'G'B' u8", 0, 0, box.width, box.height)
wall, cpu = time.time(), time.process_time()
rects = [box] if piece <= 0 else [Gegl.Rectangle.new(x, y, min(piece, box.width - x), min(piece, box.height - y))
                                  for y in range(0, box.height, piece) for x in range(0, box.width, piece)]
for r in rects:
    op.blit_buffer(out, r, 0, Gegl.AbyssPolicy.NONE)
print(f"{time.time() - wall:.3f} {time.process_time() - cpu:.3f}")
PY
echo
echo "cells of 3072 x 1024 on 6000 x 4000 (5 runs each; seconds, wall and CPU):"
for piece in 0 256; do
  label=$([ "$piece" = 0 ] && echo "one request" || echo "256 x 256 pieces")
  runs_out=$(for _ in 1 2 3 4 5; do /usr/bin/python3 "$work/pieces.py" "$in" "$piece"; done)
  echo "$runs_out" | sort -n -k2 | awk -v l="$label" 'NR == 3 { printf "  %-17s median CPU %6.3f s (wall %6.3f s)\n", l, $2, $1 }'
done

# An input without bounds: a 64 x 64 crop of the operation over a pattern.
for gap in 0 2; do
  cat >"$work/plane-$gap.xml" <<XML
<?xml version='1.0' encoding='UTF-8'?>
<gegl>
  <node operation='gegl:crop'><params><param name='x'>0</param><param name='y'>0</param>
    <param name='width'>64</param><param name='height'>64</param></params></node>
  <node operation='quellmark:stripe-art'><params><param name='gap'>$gap</param></params></node>
  <node operation='gegl:checkerboard'/>
</gegl>
XML
done
echo
hyperfine --warmup 1 --runs "$runs" \
  -n "plane gap=0" "gegl '$work/plane-0.xml' -o '$work/plane-0.png'" \
  -n "plane gap=2" "gegl '$work/plane-2.xml' -o '$work/plane-2.png'"
