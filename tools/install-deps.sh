#!/usr/bin/env bash
# Installs everything the project builds, tests and runs with (Debian 12, as root).
set -euo pipefail
if [ "${QUELLMARK_SKIP_INSTALL:-}" = 1 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq \
  g++ cmake make git \
  googletest libgtest-dev libbenchmark-dev libcli11-dev \
  qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic \
  xvfb xauth xdotool imagemagick openbox x11-utils \
  clang libclang-rt-14-dev libfuzzer-14-dev \
  hyperfine time >/dev/null
