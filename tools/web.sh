#!/usr/bin/env bash
# Builds the browser page (the engine in WebAssembly, preset web) and serves
# it on this machine with the headers that let it use threads, printing the
# address to open. Options go to web/serve.py (--port N, --not-isolated).
# The folder it serves, build/web/web/site, is the whole page: put it on any
# static host as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v emcc >/dev/null; then
  echo "emcc not found: install Debian's emscripten (bash tools/install-deps.sh test)" >&2
  exit 1
fi
cmake --preset web >/dev/null
cmake --build --preset web -j "$(nproc)" --target quellmark_web_one_thread quellmark_web_threads >/dev/null
echo "Serving build/web/web/site (Ctrl+C stops):" >&2
exec python3 web/serve.py build/web/web/site "$@"
