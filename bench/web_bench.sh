#!/usr/bin/env bash
# The browser page against the native engine, side by side in one run: the
# same engine calls (quellmark_web_stripes on 6000 x 4000 RGBA with the
# initial fields, and the redraw from laid rows a slider's change costs,
# whole and as the page paints it: in bands on one thread, the whole picture
# as one band on its waiting threads) natively, and the page in headless
# Chromium redrawing after a slider change, cross-origin isolated (threads)
# and not (one thread). Each page is run in turns with transform_bench on as
# many threads (one, and the page's thread count), three times, so that both
# see the machine alike; each turn's ratio is printed. The figure compared
# is the engine's time in the page (its calls alone, summed over the bands;
# once the threads are started, as they stay between redraws) against
# transform_bench's whole transform; "redraw" adds putting the rows on the
# canvas, which the native figures have no part like. Needs the dev build
# with QUELLMARK_WEB (its page in build/dev/web-wasm) and the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
"$build/bench/web_engine_bench" --benchmark_filter='Page.*' 2>/dev/null | grep -E 'median'
export QUELLMARK_WEB_SITE="$PWD/$build/web-wasm/web/site" QUELLMARK_CLI="$PWD/$build/cli/quellmark-cli"
native_ms() {
  "$build/bench/transform_bench" --benchmark_filter="^TransformToCmy/threads:$1/" 2>/dev/null |
    sed 's/\x1b\[[0-9;]*m//g' | awk '/real_time_median/ { print $2 }'
}
for pages in one-thread isolated; do
  for turn in 1 2 3; do
    page=$(QUELLMARK_WEB_BENCH_PAGES=$pages node bench/web_bench.mjs)
    # The page says how many threads it runs; transform_bench on as many.
    threads=$(sed -E 's/.*\(([0-9]+) threads\).*/\1/; s/.*\(one thread\).*/1/' <<<"$page")
    native=$(native_ms "$threads")
    if [ -z "$native" ]; then
      echo "transform_bench measures no run on $threads threads (it measures 1, 2 and every core)" >&2
      exit 1
    fi
    echo "turn $turn: transform_bench on $threads thread(s) $native ms; $page"
    engine=$(sed -E 's/.*engine ([0-9.]+) ms.*/\1/' <<<"$page") redraw=$(sed -E 's/.*redraw ([0-9.]+) ms.*/\1/' <<<"$page")
    awk -v n="$native" -v e="$engine" -v r="$redraw" -v t="$threads" -v turn="$turn" \
      'BEGIN { printf "turn %s: page / native, %s thread(s): engine %.2f x, redraw with the canvas %.2f x\n", turn, t, e / n, r / n }'
  done
done
