#!/usr/bin/env bash
# quellmark-cli against the I/O floor, on a generated 6000 x 4000 24-bit BMP
# (BMP to BMP), measured side by side in one hyperfine run:
#   cmy  / copy   the transform's cost over reading and writing   (limit 1.2)
#   copy / cat    reading and writing against copying the bytes   (limit 1.2)
#   peak RSS of cmy and copy against the pixel array   (limit 2.2 x pixels + 40 MB)
# Ratios are taken from medians (a shared machine's writeback stalls show up
# as a few long runs; means are printed beside them). Exits 1 when a limit is
# not met, 2 when the tool or a measuring tool is missing.
# Usage: bench/cli_bench.sh [path/to/quellmark-cli] [hyperfine runs]
# Needs hyperfine, GNU time (/usr/bin/time) and python3 (for the input).
set -euo pipefail

cli=${1:-build/release/cli/quellmark-cli}
runs=${2:-15}
[[ -x $cli ]] || { echo "cli_bench: no quellmark-cli at '$cli' (build the release preset first)" >&2; exit 2; }
cli=$(realpath "$cli")
for tool in hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "cli_bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cli_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
in=$work/in.bmp

python3 "$(dirname "$0")/make_varied_bmp.py" "$in"
pixel_bytes=$(( ((6000 * 3 + 3) / 4 * 4) * 4000 ))

# Each run writes a new file, as a batch does: replacing an existing file
# also flushes it to the device first (so that a crash cannot cost the old
# picture), which `cat` never does; that case is shown apart, unlimited.
json=$work/times.json
out=$work/out.bmp
hyperfine --warmup 3 --runs "$runs" --export-json "$json" --prepare "rm -f '$out'" \
  -n cat "cat '$in' > '$out'" \
  -n copy "'$cli' copy '$in' -o '$out'" \
  -n cmy "'$cli' cmy '$in' -o '$out'"
replacing_json=$work/replacing.json
hyperfine --warmup 2 --runs "$runs" --export-json "$replacing_json" \
  -n "copy over an existing file" "'$cli' copy '$in' -o '$out'" >/dev/null

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
copy_kb=$(peak_kb "$cli" copy "$in" -o "$work/copy.bmp")
cmy_kb=$(peak_kb "$cli" cmy "$in" -o "$work/cmy.bmp")

python3 - "$json" "$pixel_bytes" "$copy_kb" "$cmy_kb" "$replacing_json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
replacing = json.load(open(sys.argv[5]))["results"][0]
mean = {name: results[name]["mean"] for name in ("cat", "copy", "cmy")}
median = {name: results[name]["median"] for name in ("cat", "copy", "cmy")}
pixel_mb = int(sys.argv[2]) / 1e6
copy_mb, cmy_mb = int(sys.argv[3]) * 1024 / 1e6, int(sys.argv[4]) * 1024 / 1e6
limit_mb = 2.2 * pixel_mb + 40
print()
for name in ("cat", "copy", "cmy"):
    r = results[name]
    print(f"{name:5} mean {r['mean'] * 1000:7.1f} ms  median {r['median'] * 1000:7.1f} ms"
          f"  (sd {r['stddev'] * 1000:.1f}, min {r['min'] * 1000:.1f})")
print(f"copy over an existing file (flushed first): median {replacing['median'] * 1000:.1f} ms"
      f" = {replacing['median'] / median['cat']:.2f} x cat (no limit)")
checks = [
    ("cmy / copy", median["cmy"] / median["copy"], mean["cmy"] / mean["copy"], 1.2),
    ("copy / cat", median["copy"] / median["cat"], mean["copy"] / mean["cat"], 1.2),
]
failed = False
for name, by_median, by_mean, limit in checks:
    verdict = "ok" if by_median <= limit else "OVER THE LIMIT"
    failed |= by_median > limit
    print(f"{name} = {by_median:.2f} by medians ({by_mean:.2f} by means); limit {limit:.2f}: {verdict}")
for name, mb in (("copy", copy_mb), ("cmy", cmy_mb)):
    verdict = "ok" if mb <= limit_mb else "OVER THE LIMIT"
    failed |= mb > limit_mb
    print(f"peak RSS {name:4} {mb:6.1f} MB; pixel array {pixel_mb:.1f} MB, limit {limit_mb:.1f} MB "
          f"(2.2 x pixels + 40): {verdict}")
sys.exit(1 if failed else 0)
PY
