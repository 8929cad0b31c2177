#!/usr/bin/env bash
# quellmark:stripe-art in the gegl tool on a 6000 x 4000 PNG, side by side with
#   plain   load and save alone (the floor; the operation may add 10 %)
#   gegl    GEGL's own closest pipeline, pixelize + video-degradation
#   stripes the operation, CMY, period 8, gap 2
# once writing PNG (what a user does; the encoder's time depends on how well
# the result compresses, and stripes compress far better than a photograph)
# and once writing raw 16-bit PPM, whose cost is the same for any picture, so
# that the difference is the operations' own work.
# Usage: bench/gegl_bench.sh [folder holding quellmark-stripe-art.so] [hyperfine runs]
# Needs hyperfine, the gegl tool, pkg-config with libgegl-dev and ImageMagick
# (convert, for the input: the built-in picture scaled up, with some noise).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
plugins=$(realpath "${1:-build/dev/gegl_op/plug-ins}")
runs=${2:-5}
for tool in hyperfine gegl pkg-config convert python3; do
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

for ext in png ppm; do
  json=$work/times-$ext.json
  # The gegl tool takes everything after "--" as operations: the output comes first.
  hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
    -n "plain $ext" "gegl '$in' -o '$work/plain.$ext'" \
    -n "gegl $ext" "gegl '$in' -o '$work/gegl.$ext' -- gegl:pixelize size-x=6 size-y=8 gegl:video-degradation" \
    -n "stripes $ext" "gegl '$in' -o '$work/stripes.$ext' -- quellmark:stripe-art mode=cmy period=8 gap=2"
done

python3 - "$work"/times-png.json "$work"/times-ppm.json <<'PY'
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
        print(f"  by {stat}: stripes add {100 * (stripes / plain - 1):+.1f} % to plain (limit +10 %); "
              f"pixelize + video-degradation add {100 * (gegl / plain - 1):+.1f} %")
PY
