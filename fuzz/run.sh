#!/bin/sh
# Runs a fuzzer for SECONDS (default 60): bmp_reader (default) or bmp_file,
# seeded from the BMP suite beside the repository and the project's own BMP
# files, or stripe_transform or stream_ends, seeded from fuzz/seeds/TARGET.
# The fuzzer's own output goes to build/fuzz/logs/TARGET.log; the terminal
# gets its summary: executions, coverage, time, and any finding. Findings
# land in build/fuzz/findings/; copy each into tests/pictures/crashers/ (BMP;
# for bmp_file drop the first byte, which only chooses the road; then pin its
# outcome, see the README there), into fuzz/seeds/stripe_transform/
# (transform) or into fuzz/crashers/stream_ends/ (the libvips module's
# parsers) under a name that says what it does: ctest replays them on every
# build.
# FUZZ_BUILD_DIR overrides the build folder; FUZZ_CORPUS keeps the corpus
# between runs (default: a temporary folder).
set -eu
seconds=${1:-60}
target=${2:-bmp_reader}
here=$(cd "$(dirname "$0")/.." && pwd)
# The conformance suite: the dev build's setting, else its default place.
suite=${BMPSUITE_DIR:-$(sed -n 's/^QUELLMARK_BMPSUITE_DIR:PATH=//p' "$here/build/dev/CMakeCache.txt" 2>/dev/null)}
suite=${suite:-$here/../shared/testdata/bmpsuite}
build=${FUZZ_BUILD_DIR:-$here/build/fuzz}

cmake --preset fuzz -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target "${target}_fuzzer" -j"$(nproc)" >/dev/null

if [ -n "${FUZZ_CORPUS:-}" ]; then
  corpus=$FUZZ_CORPUS
  mkdir -p "$corpus"
else
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/$target-corpus.XXXXXX")
  trap 'rm -rf "$corpus"' EXIT
fi

bmp_seeds() {
  if [ -d "$suite" ]; then
    find "$suite" -name '*.bmp'
  else
    echo "note: no BMP suite at $suite; starting from the project's own files" >&2
  fi
  ls "$here"/tests/pictures/crashers/*.bmp "$here"/resources/builtin_picture.bmp 2>/dev/null || true
}

case $target in
  bmp_reader)
    bmp_seeds | while read -r f; do cp "$f" "$corpus"; done
    max_len=65536
    ;;
  bmp_file)
    # The first byte chooses the road: 0 a file as it is, 1 one padded past
    # the head, 3 a pipe.
    bmp_seeds | while read -r f; do
      for road in 0 1 3; do
        { printf "\\00$road"; cat "$f"; } >"$corpus/$road-$(basename "$f")"
      done
    done
    max_len=65537
    ;;
  *)
    cp "$here"/fuzz/seeds/"$target"/* "$corpus" 2>/dev/null || true
    max_len=8192
    ;;
esac

mkdir -p "$build/findings" "$build/logs"
log=$build/logs/$target.log
echo "fuzzing $target for ${seconds}s; log: $log"
status=0
"$build/fuzz/${target}_fuzzer" "$corpus" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=5 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" -print_final_stats=1 >"$log" 2>&1 || status=$?

# The last coverage line, the final statistics, and what was found.
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added))' "$log" || true
grep -E 'ERROR|Test unit written to|SUMMARY' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "$target: finding (exit $status); see $log" >&2
fi
exit "$status"
