#!/usr/bin/env bash
# Builds the Debian packages of every part from this tree (Debian 12):
# installs what building them needs, builds a copy of the tree with
# dpkg-buildpackage, and puts the packages into OUT (default build/packages),
# their debug symbols into OUT/debug. Then: sudo apt-get install ./OUT/*.deb
# usage: tools/packages.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/packages}")
bash tools/install-deps.sh package
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quellmark-packages.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# dpkg-buildpackage builds inside the tree and writes beside it: a copy of
# the tree as git has it (or as it is, less its build folders).
mkdir "$tmp/src"
if git rev-parse --show-toplevel >/dev/null 2>&1; then
  git ls-files -co --exclude-standard -z | tar --null -cf - -T - | tar -xf - -C "$tmp/src"
else
  tar --exclude=./build --exclude='./obj-*' -cf - . | tar -xf - -C "$tmp/src"
fi
rm -rf "$tmp/src/build"
echo "Building the Debian packages (dpkg-buildpackage -b -uc -us); log in $out/build.log" >&2
mkdir -p "$out/debug"
if ! (cd "$tmp/src" && dpkg-buildpackage -b -uc -us -j"${QUELLMARK_PACKAGE_JOBS:-$(nproc)}") >"$out/build.log" 2>&1; then
  tail -30 "$out/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
rm -f "$out"/*.deb "$out"/debug/*.deb
mv "$tmp"/*-dbgsym_*.deb "$out/debug/"
mv "$tmp"/*.deb "$out/"
ls "$out"/*.deb
