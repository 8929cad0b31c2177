#!/bin/sh
# Runs an aarch64 program of the cross build under qemu-user, or says why
# it cannot and exits 77, which the aarch64 build's tests count as skipped.
if ! command -v qemu-aarch64 >/dev/null 2>&1; then
  echo "skipped: qemu-aarch64 is not installed (bash tools/install-deps.sh test installs qemu-user)"
  exit 77
fi
exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"
