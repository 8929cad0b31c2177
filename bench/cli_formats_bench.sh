#!/usr/bin/env bash
# quellmark-cli's format conversions against ImageMagick's convert, side by
# side in one run, on a generated 20000 x 15000 24-bit picture (900 MB of
# pixels; the inputs, about 2 GB, live in a temporary folder removed at the end):
#   BMP -> PNG    at least 2x faster than convert, zlib level 6 and no row filter for both
#   JPEG -> BMP   at least 2x faster than convert
#   peak RSS of both   at most 1.3 x the pixel array + 60 MB
#   BMP -> BMP    peak memory against the pixel array (shown; goes in bands)
# and a batch of 99 photo-sized JPEGs through cmy with -j 1 and -j 2
# (-j 2 at least 1.6x faster on two cores).
# Exits 1 when a limit is not met, 2 when a tool is missing.
# Usage: bench/cli_formats_bench.sh [path/to/quellmark-cli] [WIDTHxHEIGHT] [batch]
# (a smaller size, such as 2000x1500, tries the script out quickly; "batch"
# measures the batch alone, each -j twice in turn)
# Needs vips (libvips-tools), convert (imagemagick) and GNU time.
set -euo pipefail

cli=${1:-build/release/cli/quellmark-cli}
[[ -x $cli ]] || { echo "cli_formats_bench: no quellmark-cli at '$cli' (build the release preset first)" >&2; exit 2; }
cli=$(realpath "$cli")
for tool in vips convert /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "cli_formats_bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cli_formats_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Debian's ImageMagick policy caps pictures at 16K pixels a side and 1 GiB
# of disk: a policy of our own lets convert take the same picture.
mkdir "$work/magick"
cat >"$work/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH=$work/magick

size=${2:-20000x15000}
batch_only=$([[ ${3:-} == batch ]] && echo 1 || echo 0)
w=${size%x*} h=${size#*x}
tile_w=$(( w / 4 )) tile_h=$(( h / 3 ))
photo_w=$(( w / 8 )) photo_h=$(( h / 8 ))
echo "Making a ${w} x ${h} picture (smooth noise with grain, like a photograph)..." >&2
vips perlin "$work/p.v" "$tile_w" "$tile_h" --cell-size 96
vips linear "$work/p.v" "$work/p8.v" 90 128 --uchar
vips gaussnoise "$work/n.v" "$tile_w" "$tile_h" --sigma 10 --mean 0
vips add "$work/p8.v" "$work/n.v" "$work/s.v"
vips cast "$work/s.v" "$work/s8.v" uchar
vips bandjoin "$work/s8.v $work/p8.v $work/n.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
vips replicate "$work/rgb8.v" "$work/big.v" 4 3
rm -f "$work"/[psnr]*.v
if ((!batch_only)); then
  vips copy "$work/big.v" "$work/big.png[compression=1]"
  "$cli" copy -q "$work/big.png" -o "$work/big.bmp"
  "$cli" copy -q "$work/big.png" -o "$work/big.jpg" --quality 90
fi
pixel_bytes=$(( w * 3 * h ))

# One run each, wall time and peak RSS from GNU time.
measure() {  # name, command...
  local name=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  read -r seconds kb <"$work/time.txt"
  echo "$name $seconds $kb" >>"$work/results.txt"
  echo "  $name: ${seconds} s, peak $((kb / 1024)) MB" >&2
  rm -f "$work"/out.*
}
: >"$work/results.txt"
if ((!batch_only)); then
  echo "Conversions (each once):" >&2
  measure cli_bmp_png "$cli" copy -q "$work/big.bmp" -o "$work/out.png"
  measure convert_bmp_png convert "$work/big.bmp" -quality 60 "$work/out.png"
  measure cli_jpeg_bmp "$cli" copy -q "$work/big.jpg" -o "$work/out.bmp"
  measure convert_jpeg_bmp convert "$work/big.jpg" "BMP3:$work/out.bmp"
  measure cli_bmp_bmp "$cli" copy -q "$work/big.bmp" -o "$work/out.bmp"
  rm -f "$work/big.bmp" "$work/big.png" "$work/big.jpg"
fi

# 99 photo-sized JPEGs (an eighth of the picture a side: 2500 x 1875) cut from the big picture.
echo "Making 99 photos..." >&2
mkdir "$work/photos" "$work/out"
for i in $(seq 0 98); do
  x=$(( (i % 8) * photo_w )) y=$(( (i / 8 % 8) * photo_h ))
  vips crop "$work/big.v" "$work/photos/photo_$(printf %02d "$i").jpg[Q=90]" "$x" "$y" "$photo_w" "$photo_h"
done
rm -f "$work"/*.v
echo "Batch of 99 photos through cmy:" >&2
measure batch_j1 "$cli" cmy -q -j 1 "$work"/photos/*.jpg -o "$work/out"
rm -f "$work"/out/*
measure batch_j2 "$cli" cmy -q -j 2 "$work"/photos/*.jpg -o "$work/out"
if ((batch_only)); then
  # A second turn of each, in the other order, so that a change in the
  # machine's load shows and does not favour one side.
  rm -f "$work"/out/*
  measure batch_j2 "$cli" cmy -q -j 2 "$work"/photos/*.jpg -o "$work/out"
  rm -f "$work"/out/*
  measure batch_j1 "$cli" cmy -q -j 1 "$work"/photos/*.jpg -o "$work/out"
fi

python3 - "$work/results.txt" "$pixel_bytes" <<'PY'
import sys
r = {}
for line in open(sys.argv[1]):
    name, seconds, kb = line.split()
    # The fastest turn of each, where one was measured twice.
    seconds, mb = float(seconds), int(kb) * 1024 / 1e6
    if name not in r or seconds < r[name][0]:
        r[name] = (seconds, mb)
pixel_mb = int(sys.argv[2]) / 1e6
memory_limit = 1.3 * pixel_mb + 60
failed = False
def check(text, ok):
    global failed
    failed |= not ok
    print(f"{text}: {'ok' if ok else 'NOT MET'}")
print()
if "cli_bmp_png" not in r:
    j1, j2 = r["batch_j1"][0], r["batch_j2"][0]
    print(f"batch of 99 photos: -j 1 {j1:.2f} s, -j 2 {j2:.2f} s (fastest of two turns each)")
    check(f"-j 2 at least 1.6x faster than -j 1 ({j1 / j2:.2f}x)", j1 >= 1.6 * j2)
    sys.exit(1 if failed else 0)
print(f"pixel array {pixel_mb:.0f} MB; memory limit {memory_limit:.0f} MB (1.3 x pixels + 60)")
print(f"{'':14}{'quellmark-cli':>22}{'convert':>22}{'speed-up':>10}")
for what, ours, theirs in (("BMP -> PNG", "cli_bmp_png", "convert_bmp_png"), ("JPEG -> BMP", "cli_jpeg_bmp", "convert_jpeg_bmp")):
    (ts, tm), (cs, cm) = r[ours], r[theirs]
    print(f"{what:14}{ts:9.2f} s {tm:7.0f} MB{cs:11.2f} s {cm:7.0f} MB{cs / ts:9.2f}x")
for what, ours, theirs in (("BMP -> PNG", "cli_bmp_png", "convert_bmp_png"), ("JPEG -> BMP", "cli_jpeg_bmp", "convert_jpeg_bmp")):
    check(f"{what} at least 2x faster than convert ({r[theirs][0] / r[ours][0]:.2f}x)", r[theirs][0] >= 2 * r[ours][0])
    check(f"{what} peak {r[ours][1]:.0f} MB within {memory_limit:.0f} MB", r[ours][1] <= memory_limit)
s, m = r["cli_bmp_bmp"]
print(f"BMP -> BMP: {s:.2f} s, peak {m:.0f} MB = {m / pixel_mb:.2f} x the pixel array")
j1, j2 = r["batch_j1"][0], r["batch_j2"][0]
print(f"batch of 99 photos: -j 1 {j1:.2f} s, -j 2 {j2:.2f} s")
check(f"-j 2 at least 1.6x faster than -j 1 ({j1 / j2:.2f}x)", j1 >= 1.6 * j2)
sys.exit(1 if failed else 0)
PY
