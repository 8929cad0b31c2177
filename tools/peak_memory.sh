#!/usr/bin/env bash
# Peak resident memory of quellmark-cli against picture size, for every
# format it reads: pictures of 1 to 256 megapixels (square, so that WebP's
# 16383-pixel sides hold them) made with vips and the tool's own copy, each
# worked on as `cmy IN -o OUT` into its own format and into PNG, as new
# files, at the default thread count; the peak as /usr/bin/time reports it.
# Prints one table in MB (a run the tool refused shows "refused", with its
# message below) and the --max-memory budget it was held to.
#
#   tools/peak_memory.sh [CLI]      (default: build/dev/cli/quellmark-cli)
#
# Environment: SIZES (megapixels, default "1 4 16 64 256"), FORMATS (a
# subset of the rows below), WORK (a folder with room for the largest
# size's inputs, about 3 GB at 256 megapixels; default a new folder in
# $TMPDIR, removed at the end), HEIF_MAX and AVIF_MAX (the largest sizes
# made in those formats, whose encoders are slow: default 64 and 16).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$here/build/dev/cli/quellmark-cli}
sizes=${SIZES:-1 4 16 64 256}
heif_max=${HEIF_MAX:-64}
avif_max=${AVIF_MAX:-16}
for tool in vips /usr/bin/time "$cli"; do
  command -v "$tool" >/dev/null || { echo "peak_memory.sh: $tool is missing (tools/install-deps.sh test)" >&2; exit 2; }
done

# Row: name, input file, how vips saves it (or "copy": the tool's own copy
# of the PNG), the outputs.
rows=(
  "BMP|in.bmp|copy|bmp png"
  "PNG|in.png|[compression=1]|png"
  "PNG interlaced|inter.png|[compression=1,interlace]|png"
  "JPEG|in.jpg|[Q=90]|jpg png"
  "JPEG progressive|prog.jpg|[Q=90,interlace]|jpg png"
  "TIFF|in.tif|[compression=none]|tif png"
  "WebP|in.webp|[Q=80]|webp png"
  "GIF|in.gif||gif png"
  "HEIF|in.heic|[Q=50,compression=hevc]|heic png"
  "AVIF|in.avif|[Q=50,compression=av1,effort=0]|avif png"
)
if [ -n "${FORMATS:-}" ]; then
  chosen=()
  for row in "${rows[@]}"; do
    for name in $FORMATS; do [ "${row%%|*}" = "$name" ] && chosen+=("$row"); done
  done
  rows=("${chosen[@]}")
fi

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
  work=$(mktemp -d "$WORK/peak.XXXXXX")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quellmark-peak.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT
cd "$work"

# The budget the tool holds each picture to by default: half the memory,
# at most 2048 MiB (an address-space limit would lower it).
memory_kb=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
budget_mb=$((memory_kb / 2 / 1024 > 2048 ? 2048 : memory_kb / 2 / 1024))

# A photo-like tile (smoothed noise in each channel: neither flat nor
# random), repeated.
for band in r g b; do vips gaussnoise "$band.v" 1000 1000 --sigma 60; done
vips bandjoin "r.v g.v b.v" rgb.v
vips gaussblur rgb.v soft.v 2
vips cast soft.v tile.v uchar
rm -f r.v g.v b.v rgb.v soft.v

declare -A peak
messages=()
for size in $sizes; do
  side=$(awk -v mp="$size" 'BEGIN { printf "%d", sqrt(mp) + 0.5 }')
  vips replicate tile.v base.v "$side" "$side"
  for row in "${rows[@]}"; do
    IFS='|' read -r name input save outputs <<<"$row"
    case $name in
      HEIF) [ "$size" -le "$heif_max" ] || continue ;;
      AVIF) [ "$size" -le "$avif_max" ] || continue ;;
    esac
    if [ "$save" = copy ]; then
      vips copy base.v base.png"[compression=1]"
      "$cli" copy -q base.png -o "$input"
      rm -f base.png
    elif ! vips copy base.v "$input$save" 2>/dev/null; then
      # libwebp's lossy first partition holds at most 512 KB, which a
      # detailed picture of 256 megapixels outgrows: a flat one of the same
      # size (what its decoder holds depends on the size alone).
      if [ "$name" = WebP ] && vips black flat.v "$((side * 1000))" "$((side * 1000))" --bands 3 &&
        vips copy flat.v "$input$save" 2>/dev/null; then
        messages+=("$name, $size MP: a flat picture (libwebp cannot code the detailed one so large)")
        rm -f flat.v
      else
        echo "peak_memory.sh: vips could not write $name at $size MP: left out" >&2
        rm -f flat.v
        continue
      fi
    fi
    for output in $outputs; do
      out=out.$output
      rm -f "$out"
      status=0
      /usr/bin/time -f %M -o peak.txt "$cli" cmy -q "$input" -o "$out" 2>err.txt || status=$?
      key="$name -> ${output^^}|$size"
      if [ "$status" = 0 ]; then
        peak[$key]=$(($(tail -1 peak.txt) / 1024))
      else
        peak[$key]=refused
        messages+=("$name -> ${output^^}, $size MP: $(head -1 err.txt)")
      fi
      rm -f "$out"
    done
    rm -f "$input"
  done
  rm -f base.v
done

# The table: one row per input -> output, one column per size, in MB.
printf '%-26s' "peak MB (budget $budget_mb)"
for size in $sizes; do printf '%10s' "$size MP"; done
echo
for row in "${rows[@]}"; do
  IFS='|' read -r name input save outputs <<<"$row"
  for output in $outputs; do
    label="$name -> ${output^^}"
    printf '%-26s' "$label"
    for size in $sizes; do printf '%10s' "${peak[$label|$size]:--}"; done
    echo
  done
done
for message in "${messages[@]}"; do echo "$message"; done
