#!/usr/bin/env bash
# quellmark_stripe_art in ffmpeg, on 1920 x 1080 and 3840 x 2160 testsrc2
# clips (H.264 4:2:0, 60 frames a second), side by side:
#   null      decode, ffmpeg's null filter, encode (libx264 ultrafast, 4:4:4)
#   stripes   the same with the filter (CMY, period 8, gap 2) in null's place
#   alone     decode and the filter only (-f null -), and the filter alone
#             on one RGBA frame looped (no decoding)
#   builtin   ffmpeg's nearest chain for a similar look, decode + pixelize +
#             a multiplied mask of cyan, magenta and yellow columns, against
#             decode + the filter (both -f null -)
# Frames a second from hyperfine's median wall time, and from the CPU time
# (user + system) as two otherwise idle cores would give it. Then the
# filter's own cost, frei0r_frame_bench on one and on two cores (taskset):
# a frame's time against the engine's on the same frame plus one copy of it.
# Usage: bench/frei0r_bench.sh [folder holding quellmark_stripe_art.so] [frames] [hyperfine runs]
# (FRAME_BENCH: the frei0r_frame_bench to run, by default build/dev's)
set -euo pipefail

module_dir=$(realpath "${1:-build/release/frei0r_filter/frei0r-1}")
frames=${2:-240}
runs=${3:-3}
for tool in hyperfine ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "frei0r_bench: $tool is needed" >&2; exit 1; }
done
[ -f "$module_dir/quellmark_stripe_art.so" ] || { echo "frei0r_bench: no quellmark_stripe_art.so in $module_dir" >&2; exit 1; }
export FREI0R_PATH=$module_dir

work=$(mktemp -d "${TMPDIR:-/tmp}/frei0r_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
stripes="frei0r=quellmark_stripe_art:cmy|0.008|0.002|0.002|white"
encode="-c:v libx264 -preset ultrafast -pix_fmt yuv444p -f matroska /dev/null"
seconds=$(python3 -c "print($frames / 60)")

for size in 1920x1080 3840x2160; do
  clip=$work/clip-$size.mp4
  $ff -f lavfi -i "testsrc2=size=$size:rate=60:duration=$seconds" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$clip"
  # A mask of columns 2 pixels wide: cyan, magenta, yellow.
  mask=$work/mask-$size.png
  $ff -f lavfi -i "color=white:size=$size,format=rgb24" -frames:v 1 \
    -vf "geq=r='if(eq(mod(floor(X/2),3),0),0,255)':g='if(eq(mod(floor(X/2),3),1),0,255)':b='if(eq(mod(floor(X/2),3),2),0,255)'" \
    "$mask"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$size.json" \
    -n "null $size" "$ff -i $clip -vf null $encode" \
    -n "stripes $size" "$ff -i $clip -vf '$stripes' $encode" \
    -n "decode $size" "$ff -i $clip -vf null -f null -" \
    -n "alone $size" "$ff -i $clip -vf '$stripes' -f null -" \
    -n "looped $size" "$ff -f lavfi -i 'testsrc2=size=$size:duration=0.02,format=rgba,loop=loop=$((frames - 1)):size=1' -vf '$stripes' -f null -" \
    -n "looped-null $size" "$ff -f lavfi -i 'testsrc2=size=$size:duration=0.02,format=rgba,loop=loop=$((frames - 1)):size=1' -vf null -f null -" \
    -n "builtin $size" "$ff -i $clip -loop 1 -i $mask -filter_complex '[0:v]format=gbrp,pixelize=w=6:h=8[p];[1:v]format=gbrp[m];[p][m]blend=all_mode=multiply:shortest=1' -f null -"
done

python3 - "$frames" "$work"/1920x1080.json "$work"/3840x2160.json <<'PY'
import json, sys
frames = int(sys.argv[1])
print()
for path in sys.argv[2:]:
    results = {r["command"]: r for r in json.load(open(path))["results"]}
    size = path.rsplit("/", 1)[1].split(".")[0]
    print(f"{size}, {frames} frames:")
    fps = {}
    for name, r in results.items():
        cpu = r["user"] + r["system"]
        fps[name.split()[0]] = (frames / r["median"], frames / (cpu / 2))
        print(f"  {name:22} median {r['median']:7.3f} s  {frames / r['median']:7.1f} fps   "
              f"cpu {cpu:7.3f} s  {frames / (cpu / 2):7.1f} fps on two idle cores")
    for i, how in enumerate(("wall", "cpu")):
        add = fps["null"][i] / fps["stripes"][i] - 1
        print(f"  by {how}: with encoding the filter adds {100 * add:+.1f} % (aim +10 %); "
              f"builtin chain {fps['builtin'][i]:.1f} fps against the filter's {fps['alone'][i]:.1f} fps")
PY

frame_bench=${FRAME_BENCH:-build/dev/bench/frei0r_frame_bench}
if [ -x "$frame_bench" ]; then
  for cores in 0 0,1; do
    echo
    echo "the filter's own cost on cores $cores:"
    QUELLMARK_FREI0R_MODULE=$module_dir/quellmark_stripe_art.so taskset -c "$cores" "$frame_bench" |
      sed -n '/^threads the process/,$p'
  done
else
  echo "frei0r_bench: $frame_bench not built (the dev preset builds it); the filter's own cost not measured" >&2
fi
