#!/usr/bin/env bash
# JPEG -> JPEG `cmy` against its like-for-like baseline: jpeg_baseline
# (bench/jpeg_baseline.cpp), libvips decoding the same input and writing the
# same output JPEG, byte for byte, in one pipeline with a transform that
# costs one copy. `vips copy in.jpg out.jpg` writes the photo back, not the
# stripe art (about half its bytes, and quicker to code), so it is no
# measure of this job. Side by side in one run at each picture size and
# thread count (-j N against VIPS_CONCURRENCY=N; "default": neither set),
# every command run in turn within a round, the order turned each round;
# medians of the rounds (wall seconds, peak RSS by GNU time). Several CLIs
# (e.g. main's and a branch's) are timed in the same rounds.
# Goal: each CLI within 1.1 x the baseline's time and 1.5 x its peak.
# Prints the figures; checks only that every output is the baseline's bytes.
# Usage: bench/jpeg_bench.sh path/to/jpeg_baseline path/to/quellmark-cli [more CLIs...]
# Environment: SIZES (default "6000x4000 20000x15000"), THREADS (default
# "1 4 default"), ROUNDS (default 5). Needs vips (libvips-tools), GNU time
# and python3; the stripes file takes 3 bytes a pixel in $TMPDIR.
set -euo pipefail
# shellcheck source=bench/photo_like.sh
source "$(dirname "${BASH_SOURCE[0]}")/photo_like.sh"

(($# >= 2)) || { echo "usage: jpeg_bench.sh JPEG_BASELINE QUELLMARK_CLI [QUELLMARK_CLI...]" >&2; exit 2; }
base=$(realpath "$1")
shift
clis=()
for c in "$@"; do
  [[ -x $c ]] || { echo "jpeg_bench: no quellmark-cli at '$c'" >&2; exit 2; }
  clis+=("$(realpath "$c")")
done
[[ -x $base ]] || { echo "jpeg_bench: no jpeg_baseline at '$base'" >&2; exit 2; }
sizes=${SIZES:-6000x4000 20000x15000}
thread_counts=${THREADS:-1 4 default}
rounds=${ROUNDS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/jpeg_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# "seconds KB" of one run: wall time from the shell's clock (GNU time's
# has hundredths only), the peak from GNU time.
run() {
  local t0=$EPOCHREALTIME peak
  peak=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1)
  echo "$(python3 -c "print(f'{$EPOCHREALTIME - $t0:.4f}')") $peak"
}

header="threads  base s  base MB"
for ((c = 0; c < ${#clis[@]}; c++)); do header+="   cli$c s  ratio  cli$c MB  ratio"; done
for c in "${!clis[@]}"; do echo "cli$c: ${clis[$c]}"; done
echo "baseline: $base; medians of $rounds rounds"
for size in $sizes; do
  w=${size%x*} h=${size#*x}
  photo_like "$w" "$h" rgb.v
  vips copy rgb.v in.jpg[Q=90]
  rm -f rgb.v
  # The stripes, from the first CLI's lossless output, raw for the baseline.
  "${clis[0]}" cmy -q --strip in.jpg -o stripes.tif
  vips rawsave stripes.tif stripes.rgb
  rm stripes.tif
  "$base" in.jpg stripes.rgb base.jpg
  for c in "${!clis[@]}"; do
    "${clis[$c]}" cmy -q in.jpg -o "cli$c.jpg"
    cmp -s base.jpg "cli$c.jpg" || { echo "jpeg_bench: cli$c's JPEG is not the baseline's at $size" >&2; exit 1; }
  done
  echo "$size: in.jpg $(stat -c %s in.jpg) bytes, out.jpg $(stat -c %s base.jpg) bytes, every output the same"
  echo "$header"
  for threads in $thread_counts; do
    if [[ $threads == default ]]; then jobs=() vips_env=(env -u VIPS_CONCURRENCY); else jobs=(-j "$threads") vips_env=(env VIPS_CONCURRENCY="$threads"); fi
    commands=("${vips_env[*]} '$base' in.jpg stripes.rgb out.jpg")
    for c in "${!clis[@]}"; do commands+=("env -u VIPS_CONCURRENCY '${clis[$c]}' cmy -q ${jobs[*]} in.jpg -o out.jpg"); done
    n=${#commands[@]}
    results=()
    for ((r = 0; r < rounds; r++)); do
      for ((i = 0; i < n; i++)); do
        k=$(((i + r) % n))
        results[k]+="$(eval "run ${commands[$k]}");"
        rm -f out.jpg
      done
    done
    python3 - "$threads" "${results[@]}" <<'PY'
import statistics, sys
def medians(runs):
    runs = [r.split() for r in runs.strip(";").split(";")]
    return statistics.median(float(t) for t, _ in runs), statistics.median(int(m) for _, m in runs) / 1024
bt, bm = medians(sys.argv[2])
row = f"{sys.argv[1]:>7}{bt:8.3f}{bm:9.0f}"
for runs in sys.argv[3:]:
    t, m = medians(runs)
    row += f"{t:9.3f}{t / bt:7.2f}{m:9.0f}{m / bm:7.2f}"
print(row)
PY
  done
  rm -f in.jpg stripes.rgb base.jpg cli*.jpg
done
