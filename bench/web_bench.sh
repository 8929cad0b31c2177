#!/usr/bin/env bash
# The browser page against the native engine, side by side in one run: the
# same engine calls (quellmark_web_stripes on 6000 x 4000 RGBA with the
# initial fields, and the redraw from laid rows a slider's change costs)
# natively on one thread and on the page's thread count, the native
# transform_bench figures for a 24-bit picture, and the page in headless
# Chromium redrawing after a slider change, isolated (threads) and not (one
# thread). Needs the dev build with QUELLMARK_WEB (its page in
# build/dev/web-wasm) and the test tools.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
"$build/bench/web_engine_bench" --benchmark_filter='Page.*' 2>/dev/null | grep -E 'median'
"$build/bench/transform_bench" --benchmark_filter='^TransformToCmy/threads' 2>/dev/null | grep -E 'median'
QUELLMARK_WEB_SITE="$PWD/$build/web-wasm/web/site" QUELLMARK_CLI="$PWD/$build/cli/quellmark-cli" node bench/web_bench.mjs
