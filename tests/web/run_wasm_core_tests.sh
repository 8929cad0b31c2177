#!/bin/sh
# The core tests' differential checks as built for WebAssembly ($1), under
# Node. Node 18 and later have a fetch of their own that this emscripten's
# loader takes for a browser's, so it is turned off.
if [ -z "$1" ] || [ ! -f "$1" ]; then
  echo "skipped: the engine's WebAssembly build is not there (emcc not found: install Debian's emscripten)"
  exit 77
fi
if ! command -v node >/dev/null; then
  echo "skipped: node not found"
  exit 77
fi
exec node --no-experimental-fetch "$1"
