#!/usr/bin/env bash
# Installs what building and testing need, builds, and runs every test: once
# in the optimised build, then the BMP reader's fuzzers (bytes in memory and
# files) and the transforms' fuzzer for a short while, then every test again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
jobs=$(nproc)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"
suite=../shared/testdata/bmpsuite
if [ ! -d "$suite/g" ]; then
  echo "The BMP suite's tests were skipped: they read the public BMP conformance suite from $suite, beside the checkout." >&2
fi

bash fuzz/run.sh "${QUELLMARK_FUZZ_SECONDS:-45}" bmp_reader
bash fuzz/run.sh "${QUELLMARK_FUZZ_SECONDS:-30}" bmp_file
bash fuzz/run.sh "${QUELLMARK_FUZZ_SECONDS:-30}" stripe_transform

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
