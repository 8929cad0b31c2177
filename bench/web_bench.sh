#!/usr/bin/env bash
# The browser page against the native engine, side by side in one run: the
# same engine calls (quellmark_web_stripes on 6000 x 4000 RGBA with the
# initial fields, and the redraw from laid rows a slider's change costs,
# whole and in the page's bands) natively on one thread and on the page's
# thread count, the native transform_bench figures for a 24-bit picture, and
# the page in headless Chromium redrawing after a slider change, isolated
# (threads) and not (one thread). The one-thread comparison is run in turns
# (transform_bench on one thread, then the page on one thread, three times),
# so that both see the machine alike; each turn's ratio is printed. Needs the
# dev build with QUELLMARK_WEB (its page in build/dev/web-wasm) and the test
# tools.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
"$build/bench/web_engine_bench" --benchmark_filter='Page.*' 2>/dev/null | grep -E 'median'
"$build/bench/transform_bench" --benchmark_filter='^TransformToCmy/threads' 2>/dev/null | grep -E 'median'
export QUELLMARK_WEB_SITE="$PWD/$build/web-wasm/web/site" QUELLMARK_CLI="$PWD/$build/cli/quellmark-cli"
QUELLMARK_WEB_BENCH_PAGES=isolated node bench/web_bench.mjs
for turn in 1 2 3; do
  native=$("$build/bench/transform_bench" --benchmark_filter='^TransformToCmy/threads:1/' 2>/dev/null |
    sed 's/\x1b\[[0-9;]*m//g' | awk '/real_time_median/ { print $2 }')
  page=$(QUELLMARK_WEB_BENCH_PAGES=one-thread node bench/web_bench.mjs)
  echo "turn $turn: transform_bench one thread $native ms; $page"
  engine=$(sed -E 's/.*engine ([0-9.]+) ms.*/\1/' <<<"$page") redraw=$(sed -E 's/.*redraw ([0-9.]+) ms.*/\1/' <<<"$page")
  awk -v n="$native" -v e="$engine" -v r="$redraw" \
    'BEGIN { printf "turn %s: page / native, one thread: engine %.2f x, redraw with the canvas %.2f x\n", '"$turn"', e / n, r / n }'
done
