#!/bin/sh
# Runs the BMP reader fuzzer for SECONDS (default 60), seeded from the BMP
# suite beside the repository. Findings land in build/fuzz/findings/; copy
# each into tests/pictures/crashers/ under a name that says what it does.
# FUZZ_BUILD_DIR overrides the build folder; FUZZ_CORPUS keeps the corpus
# between runs (default: a temporary folder).
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
suite=${BMPSUITE_DIR:-$here/../shared/testdata/bmpsuite}
build=${FUZZ_BUILD_DIR:-$here/build/fuzz}

cmake --preset fuzz -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target bmp_reader_fuzzer -j"$(nproc)" >/dev/null

if [ -n "${FUZZ_CORPUS:-}" ]; then
  corpus=$FUZZ_CORPUS
  mkdir -p "$corpus"
else
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/bmp-corpus.XXXXXX")
  trap 'rm -rf "$corpus"' EXIT
fi
if [ -d "$suite" ]; then
  find "$suite" -name '*.bmp' -exec cp {} "$corpus" \;
else
  echo "note: no BMP suite at $suite; starting from an empty corpus" >&2
fi
cp "$here"/tests/pictures/crashers/* "$corpus" 2>/dev/null || true
cp "$here"/resources/builtin_picture.bmp "$corpus" 2>/dev/null || true

mkdir -p "$build/findings"
"$build/fuzz/bmp_reader_fuzzer" "$corpus" \
  -max_total_time="$seconds" -max_len=65536 -timeout=5 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" -print_final_stats=1
