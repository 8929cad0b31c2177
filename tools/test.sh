#!/usr/bin/env bash
# Installs what building and testing need, builds, and runs every test: once
# in the optimised build (GCC; with it the browser page's tests in Chromium
# and, as root under CI=true, the Debian packages' test), the engine's on
# aarch64 under qemu-user, then the fuzzers for a short while, then every
# test again built by Clang, and again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded ones under ThreadSanitizer.
# Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
jobs=$(nproc)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# The engine's tests and the transforms' fuzz replay built for aarch64 (its
# NEON kernels) and run under qemu-user.
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j "$jobs"
ctest --preset aarch64 -j "$jobs"

# A short fuzzing run looks for new findings; it does not gate the change
# under test (a finding there is seldom that change's fault). Each finding is
# kept in build/fuzz/findings/ and reported; once copied into the tree (see
# fuzz/run.sh) the replay tests above and below run it on every build.
for run in "bmp_reader ${QUELLMARK_FUZZ_SECONDS:-45}" "bmp_file ${QUELLMARK_FUZZ_SECONDS:-30}" \
           "stripe_transform ${QUELLMARK_FUZZ_SECONDS:-30}" "stream_ends ${QUELLMARK_FUZZ_SECONDS:-20}"; do
  set -- $run
  bash fuzz/run.sh "$2" "$1" || echo "NOTE: fuzzing $1 found an input that fails; it is in build/fuzz/findings/" >&2
done

cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# ThreadSanitizer over the threaded tests (the engine, the picture code's
# parallel reading, the strip pipeline, the band job, batches); the preset
# builds only those tests and the tool.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
