#!/bin/sh
# Runs a fuzzer for SECONDS (default 60): bmp_reader (default), seeded from
# the BMP suite beside the repository and the project's own BMP files, or
# stripe_transform, seeded from fuzz/seeds/stripe_transform. Findings land in
# build/fuzz/findings/; copy each into tests/pictures/crashers/ (BMP) or into
# a test (transform) under a name that says what it does.
# FUZZ_BUILD_DIR overrides the build folder; FUZZ_CORPUS keeps the corpus
# between runs (default: a temporary folder).
set -eu
seconds=${1:-60}
target=${2:-bmp_reader}
here=$(cd "$(dirname "$0")/.." && pwd)
suite=${BMPSUITE_DIR:-$here/../shared/testdata/bmpsuite}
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
case $target in
  bmp_reader)
    if [ -d "$suite" ]; then
      find "$suite" -name '*.bmp' -exec cp {} "$corpus" \;
    else
      echo "note: no BMP suite at $suite; starting from the project's own files" >&2
    fi
    cp "$here"/tests/pictures/crashers/*.bmp "$corpus" 2>/dev/null || true
    cp "$here"/resources/builtin_picture.bmp "$corpus" 2>/dev/null || true
    max_len=65536
    ;;
  *)
    cp "$here"/fuzz/seeds/"$target"/* "$corpus" 2>/dev/null || true
    max_len=8192
    ;;
esac

mkdir -p "$build/findings"
"$build/fuzz/${target}_fuzzer" "$corpus" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=5 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/" -print_final_stats=1
