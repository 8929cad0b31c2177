#!/usr/bin/env bash
# quellmark-cli's streamed pipeline against `vips copy`, side by side in one
# run at the same concurrency (-j N against VIPS_CONCURRENCY=N), each pair
# of runs taken in turn, medians of 3 (wall seconds and peak RSS) on a
# generated photo-like picture:
#   whole jobs    cmy X -> Y against vips copy X Y: PNG -> PNG, JPEG -> PNG,
#                 TIFF -> TIFF, WebP -> WebP, JPEG -> JPEG (libvips told to
#                 write what cmy writes: JPEG quality 90 without chroma
#                 subsampling, lossless WebP)
#   decode        copy X -> BMP against vips copy X to its own .v format
#   encode        copy BMP -> Y against vips copy from .v
# WebP holds at most 16383 pixels a side: its picture is cut to that.
# Goals: within 1.1 x vips' time and 1.5 x its peak memory (WebP: no more
# than its peak). Prints the figures; checks nothing. (vips copy writes the
# photo back, not the stripe art: bench/jpeg_bench.sh times JPEG -> JPEG
# against libvips writing the same JPEG.)
# Usage: bench/pipeline_bench.sh [path/to/quellmark-cli] [WIDTHxHEIGHT] [THREADS] [ROUNDS] [CASES]
# (default 20000x15000, 4 threads, 3 rounds; CASES an extended regular
# expression the rows run are to match, e.g. 'png|tif', as lossless WebP of
# a photo takes minutes a run). Needs vips (libvips-tools) and GNU time.
set -euo pipefail
# shellcheck source=bench/photo_like.sh
source "$(dirname "${BASH_SOURCE[0]}")/photo_like.sh"

cli=${1:-build/release/cli/quellmark-cli}
[[ -x $cli ]] || { echo "pipeline_bench: no quellmark-cli at '$cli'" >&2; exit 2; }
cli=$(realpath "$cli")
size=${2:-20000x15000}
threads=${3:-4}
rounds=${4:-3}
cases=${5:-.}
w=${size%x*} h=${size#*x}
ww=$((w < 16383 ? w : 16383)) wh=$((h < 16383 ? h : 16383))

work=$(mktemp -d "${TMPDIR:-/tmp}/pipeline_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
photo_like "$w" "$h" rgb.v
vips copy rgb.v in.jpg[Q=90]
vips copy rgb.v in.png
vips copy rgb.v in.tif
if ((ww == w && wh == h)); then mv rgb.v in.v; else vips crop rgb.v in.v 0 0 "$ww" "$wh" && rm rgb.v; fi
if grep -qiE "$cases" <<<$'WebP -> WebP cmy\ndecode webp\nencode webp'; then
  vips copy in.v in.webp[lossless]
  "$cli" copy -q in.webp -o inw.bmp
fi
"$cli" copy -q in.png -o in.bmp
[[ -f rgb.v ]] || vips copy in.png rgb.v

# "seconds KB" of one run.
run() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1; }
# Runs A (ours) and B (vips) in turn, $rounds times; prints the row.
pair() {
  local name=$1 a=$2 b=$3 as=() bs=()
  grep -qiE "$cases" <<<"$name" || return 0
  for ((i = 0; i < rounds; i++)); do
    as+=("$(eval "run $a")")
    bs+=("$(eval "run env VIPS_CONCURRENCY=$threads $b")")
    rm -f out.* o.v
  done
  python3 - "$name" "${as[@]}" -- "${bs[@]}" <<'PY'
import statistics, sys
args = sys.argv[2:]
cut = args.index("--")
def medians(runs):
    return (statistics.median(float(r.split()[0]) for r in runs), statistics.median(int(r.split()[1]) for r in runs))
(at, am), (bt, bm) = medians(args[:cut]), medians(args[cut + 1:])
print(f"{sys.argv[1]:<24}{at:9.2f}{bt:9.2f}{at / bt:8.2f}{am / 1024:10.0f}{bm / 1024:10.0f}{am / bm:8.2f}")
PY
}

echo "${w} x ${h} (WebP ${ww} x ${wh}), ${threads} threads, medians of ${rounds}"
printf '%-24s%9s%9s%8s%10s%10s%8s\n' case "ours s" "vips s" ratio "ours MB" "vips MB" ratio
pair "PNG -> PNG cmy" "'$cli' cmy -q -j $threads in.png -o out.png" "vips copy in.png out.png"
pair "JPEG -> PNG cmy" "'$cli' cmy -q -j $threads in.jpg -o out.png" "vips copy in.jpg out.png"
pair "TIFF -> TIFF cmy" "'$cli' cmy -q -j $threads in.tif -o out.tif" "vips copy in.tif out.tif"
pair "WebP -> WebP cmy" "'$cli' cmy -q -j $threads in.webp -o out.webp" "vips copy in.webp out.webp[lossless]"
pair "JPEG -> JPEG cmy" "'$cli' cmy -q -j $threads in.jpg -o out.jpg" "vips copy in.jpg out.jpg[Q=90,subsample_mode=off]"
for f in png jpg tif webp; do
  pair "decode $f" "'$cli' copy -q -j $threads in.$f -o out.bmp" "vips copy in.$f o.v"
done
pair "encode png" "'$cli' copy -q -j $threads in.bmp -o out.png" "vips copy rgb.v out.png"
pair "encode jpg" "'$cli' copy -q -j $threads in.bmp -o out.jpg" "vips copy rgb.v out.jpg[Q=90,subsample_mode=off]"
pair "encode tif" "'$cli' copy -q -j $threads in.bmp -o out.tif" "vips copy rgb.v out.tif"
pair "encode webp" "'$cli' copy -q -j $threads inw.bmp -o out.webp" "vips copy in.v out.webp[lossless]"
printf '%-24s%9s\n' "BMP -> PNG cmy" "$(run "$cli" cmy -q -j "$threads" in.bmp -o out.png | cut -d' ' -f1)"
