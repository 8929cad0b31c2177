#!/usr/bin/env bash
# quellmark-cli's streamed pipeline against `vips copy`, side by side in one
# run, medians of 3 (wall seconds and peak RSS): JPEG -> JPEG, PNG -> PNG,
# JPEG -> PNG on a generated 20000 x 15000 picture, BMP -> PNG (no vips
# figure: its BMP loader refuses that size), and JPEG -> JPEG at 6000 x 4000.
# The JPEG writer is compared both with vips' defaults and with what cmy
# writes (quality 90, no chroma subsampling). Goals: cmy within 1.1 x vips'
# time and 1.5 x its peak memory. Prints the figures; checks nothing.
# Usage: bench/pipeline_bench.sh [path/to/quellmark-cli] [WIDTHxHEIGHT]
# Needs vips (libvips-tools) and GNU time.
set -euo pipefail

cli=${1:-build/release/cli/quellmark-cli}
[[ -x $cli ]] || { echo "pipeline_bench: no quellmark-cli at '$cli'" >&2; exit 2; }
cli=$(realpath "$cli")
size=${2:-20000x15000}
w=${size%x*} h=${size#*x}

work=$(mktemp -d "${TMPDIR:-/tmp}/pipeline_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# A photo-like picture: smooth waves and some noise, tinted.
vips sines s.v "$w" "$h" --hfreq 3 --vfreq 2
vips linear s.v s2.v 100 128
vips gaussnoise n.v "$w" "$h" --sigma 10 --mean 0
vips add s2.v n.v a.v
vips cast a.v a8.v uchar
vips bandjoin "a8.v a8.v a8.v" grey.v
vips linear grey.v rgb.v "1 0.8 0.6" "0 30 60" --uchar
vips copy rgb.v big.jpg[Q=90]
vips copy rgb.v big.png
vips crop rgb.v mid.jpg[Q=90] 0 0 $((w < 6000 ? w : 6000)) $((h < 4000 ? h : 4000))
rm -f ./*.v
"$cli" copy big.png -o big.bmp

# Median of 3 runs of a command: "seconds peak-KB".
median() {
  local runs=()
  for _ in 1 2 3; do runs+=("$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1)"); done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

printf '%-22s %-28s %s\n' case tool "seconds peak-KB"
for c in "big.jpg out.jpg" "big.png out.png" "big.jpg out.png" "big.bmp out.png" "mid.jpg out.jpg"; do
  set -- $c
  [[ $1 == big.bmp ]] || printf '%-22s %-28s %s\n' "$1 -> $2" "vips copy" "$(median vips copy "$1" "$2")"
  [[ $2 == out.jpg ]] && printf '%-22s %-28s %s\n' "$1 -> $2" "vips copy Q90 4:4:4" \
    "$(median vips copy "$1" "$2[Q=90,subsample_mode=off]")"
  printf '%-22s %-28s %s\n' "$1 -> $2" "quellmark-cli cmy" "$(median "$cli" cmy "$1" -o "$2")"
done
