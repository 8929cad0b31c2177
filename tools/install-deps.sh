#!/usr/bin/env bash
# Installs the Debian packages the project needs (Debian 12, as root or with
# sudo); asks apt only when one is missing.
#
#   install-deps.sh run    building and running the window and quellmark-cli
#   install-deps.sh test   that, and the tools the tests, fuzzers and benchmarks use
#   install-deps.sh package   building, and making the Debian packages (tools/packages.sh)
#
# QUELLMARK_SKIP_INSTALL=1 skips it all.
set -euo pipefail

# Building and running.
RUN_PACKAGES=(
  g++ cmake make
  qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic  # the window, its Japanese captions
  fonts-wine                                         # the window's Tahoma-compatible font
  libvips-dev libcli11-dev gettext help2man          # quellmark-cli, its catalogue and manual page
  liblcms2-dev libdav1d-dev                          # its sRGB test of profiles, its AV1 logger setting
  libx265-dev libaom-dev                             # the HEVC and AV1 encoders' threads, fitted to a thread limit
  libexiv2-dev                                       # the EXIF and IPTC libvips leaves out of TIFF
  libwebp-dev                                        # libwebpmux: --strip's WebP without the EXIF chunk libvips adds
  libc-l10n                                          # the system's reasons in the user's language
  libgegl-dev                                        # the GEGL operation
  frei0r-plugins-dev                                 # the frei0r video filter
  libgimp2.0-dev                                     # the GIMP plug-in of the GEGL operation
)
# Making the Debian packages.
PACKAGE_PACKAGES=(debhelper dpkg-dev lintian)
# Testing: test frameworks, the X server and tools of the end-to-end and
# command-line tests, the fuzzers' compiler, the benchmarks.
TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool openbox x11-utils imagemagick
  clang libclang-rt-14-dev libfuzzer-14-dev
  clang-format                                       # the formatting test
  hyperfine time
  gegl gir1.2-gegl-0.4 python3-gi
  bash-completion libvips-tools
  ffmpeg melt frei0r-plugins                         # the frei0r filter's test hosts
  libimage-exiftool-perl                             # metadata checks of the CLI's outputs
  icc-profiles-free colord-data                      # ICC profiles of the CLI colour tests
  gimp gstreamer1.0-tools gstreamer1.0-plugins-bad   # the GIMP filter's and GStreamer's checks
  emscripten chromium nodejs                         # the browser page, its tests in a real browser
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user  # the engine's tests built for aarch64, run under qemu
)

case "${1:-}" in
  run) wanted=("${RUN_PACKAGES[@]}"); purpose="building and running" ;;
  test) wanted=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"); purpose="building, running and testing" ;;
  package) wanted=("${RUN_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"); purpose="building the Debian packages" ;;
  *) echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac
if [ "${QUELLMARK_SKIP_INSTALL:-}" = 1 ]; then exit 0; fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [ "$status" = "ii " ] || missing+=("$package")
done
# npm comes with some builds of nodejs; Debian's is a package of its own.
if [ "$1" = test ] && ! command -v npm >/dev/null; then missing+=(npm); fi

# The browser tests' driver, playwright-core, at the version
# tests/web/package-lock.json pins (npm only for the browser tests).
install_browser_driver() {
  local web="$(dirname "$0")/../tests/web"
  local pinned installed
  pinned=$(sed -n 's/.*"playwright-core": "\(.*\)".*/\1/p' "$web/package.json")
  installed=$(sed -n 's/.*"version": "\(.*\)".*/\1/p' "$web/node_modules/playwright-core/package.json" 2>/dev/null || true)
  [ "$pinned" = "$installed" ] && return 0
  echo "Installing playwright-core $pinned from npm into tests/web/node_modules for the browser tests." >&2
  npm ci --prefix "$web" --no-audit --no-fund --loglevel=error >/dev/null
}
if [ ${#missing[@]} = 0 ]; then
  if [ "$1" = test ]; then install_browser_driver; fi
  exit 0
fi

echo "Installing ${#missing[@]} Debian packages for $purpose (${missing[*]}): a few minutes on a fresh machine." >&2
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
if [ "$1" = test ]; then install_browser_driver; fi
