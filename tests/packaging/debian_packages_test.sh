#!/bin/bash
# The Debian packages as a user gets them: built from a copy of the tree
# (dpkg-buildpackage -b), held to lintian (no errors, no warnings), installed
# with apt-get install ./….deb, each installed part used as a user uses it,
# with no setting (quellmark-cli on a picture, its manual page, the gegl
# tool, GIMP's filter, ffmpeg, melt and GStreamer with the frei0r filter),
# and removed, leaving none of their files.
# It changes the machine, so it runs only as root and where asked: CI=true
# or QUELLMARK_TEST_PACKAGES=1; otherwise exit 77 (skipped).
# usage: debian_packages_test.sh SOURCE-FOLDER
set -u
source=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ] || { [ "${CI:-}" != true ] && [ "${QUELLMARK_TEST_PACKAGES:-}" != 1 ]; }; then
  echo "SKIP: installs packages; runs as root with CI=true or QUELLMARK_TEST_PACKAGES=1"
  exit 77
fi
for tool in dpkg-buildpackage dh lintian apt-get ffmpeg convert gegl gimp; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
done
packages="quellmark quellmark-cli gegl-quellmark gimp-quellmark frei0r-plugins-quellmark"
for package in $packages; do
  if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" = "ii " ]; then
    echo "SKIP: $package is installed already, and this test would remove it"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quellmark-packages.XXXXXX")
chmod 755 "$tmp"  # apt reads the .deb files as its own user
installed=0
remove() {
  apt-get -o DPkg::Lock::Timeout=1200 remove --purge -y -q $packages >"$tmp/remove.log" 2>&1
}
cleanup() {
  [ $installed = 1 ] && remove
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "building the packages (tools/packages.sh: dpkg-buildpackage -b -uc -us)"
start=$SECONDS
QUELLMARK_PACKAGE_JOBS=${QUELLMARK_PACKAGE_JOBS:-4} bash "$source/tools/packages.sh" "$tmp/out" >"$tmp/packages.log" 2>&1 ||
  { cat "$tmp/packages.log"; echo "FAIL: tools/packages.sh"; exit 1; }
echo "built in $((SECONDS - start)) s"
lintian --allow-root --fail-on error,warning "$tmp"/out/*.deb "$tmp"/out/debug/*.deb >"$tmp/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$tmp/lintian.log")"

debs=()
for package in $packages; do debs+=("$tmp/out/${package}_"*.deb); done
if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1200 install -y -q "${debs[@]}" \
    >"$tmp/install.log" 2>&1; then
  tail -20 "$tmp/install.log"
  echo "FAIL: apt-get install ./….deb"
  exit 1
fi
installed=1
files=$(for package in $packages; do dpkg -L "$package"; done)

# As a user who has just installed them: a fresh HOME, nothing set.
export HOME=$tmp/home
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME GEGL_PATH FREI0R_PATH MLT_FREI0R_PLUGIN_PATH DISPLAY WAYLAND_DISPLAY
cd "$tmp" || exit 1
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb24 in.png || exit 1
/usr/bin/quellmark-cli rgb --period 8 --gap 2 --red 0 --green 0 --blue 0 in.png -o ref.png ||
  fail "quellmark-cli does not turn a PNG into stripe art"
quellmark-cli copy in.png -o copy.webp || fail "quellmark-cli does not write WebP (its codec module)"
[ "$(man -w quellmark-cli 2>&1)" = /usr/share/man/man1/quellmark-cli.1.gz ] || fail "man does not find quellmark-cli(1)"
completion=$(bash --norc --noprofile -c '. /usr/share/bash-completion/bash_completion
  __load_completion quellmark-cli && complete -p quellmark-cli' 2>&1)
case $completion in "complete -F "*" quellmark-cli") ;; *) fail "no bash completion: $completion" ;; esac
said=$(quellmark 2>&1)
[ $? = 1 ] && [ -n "$said" ] || fail "quellmark without a display: $said"
gegl in.png -o gegl.png -- quellmark:stripe-art mode=rgb period=8 gap=2 background=black >gegl.log 2>&1
bash "$here/same_pixels.sh" gegl.png ref.png || fail "the gegl tool's picture is not the CLI's: $(cat gegl.log)"
if bash "$here/gimp_stripe_art.sh" "$tmp/in.png" "$tmp/gimp.png"; then
  bash "$here/same_pixels.sh" gimp.png ref.png || fail "GIMP's Stripe Art is not the CLI's picture"
else
  fail "GIMP does not run Filters → Artistic → Stripe Art"
fi
ffmpeg -nostdin -loglevel error -y -i in.png -vf "frei0r=quellmark_stripe_art:rgb|0.008|0.002|0.002|black" ffmpeg.png
bash "$here/same_pixels.sh" ffmpeg.png ref.png || fail "ffmpeg's frame is not the CLI's picture"
if command -v melt >/dev/null; then
  # melt takes its frame size from a clip (a picture would be scaled to its default profile).
  ffmpeg -nostdin -loglevel error -y -i in.png -c:v ffv1 -pix_fmt rgba clip.mkv
  . "$here/../frei0r/melt_render.sh"
  melt_render melt.mkv melt.log clip.mkv -filter frei0r.quellmark_stripe_art mode=rgb period=0.008 gap=0.002 \
    background=#000000
  ffmpeg -nostdin -loglevel error -y -i melt.mkv -frames:v 1 melt.png
  bash "$here/same_pixels.sh" melt.png ref.png || fail "melt's frame is not the CLI's picture: $(cat melt.log)"
fi
if command -v gst-inspect-1.0 >/dev/null; then
  gst-inspect-1.0 frei0r-filter-quellmark-stripe-art >gst.log 2>&1 || fail "gst-inspect-1.0 does not find the filter"
fi

remove || fail "apt-get remove: $(tail -5 "$tmp/remove.log")"
installed=0
left=$(while read -r path; do [ -f "$path" ] && echo "$path"; done <<<"$files")
[ -z "$left" ] || fail "files left after removal: $left"
[ $failures = 0 ] && echo "built, lintian clean, installed, used by each host and removed"
[ $failures = 0 ]
