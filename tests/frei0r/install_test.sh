#!/bin/bash
# The README's install commands for the frei0r filter, into a fresh HOME and
# prefixes, and the hosts asked what they then find:
#   ~/.local        the module in ~/.frei0r-1/lib, where ffmpeg and melt look
#                   with no setting; Kdenlive's description in ~/.local/share
#   another prefix  lib/frei0r-1 under it, found through FREI0R_PATH
#   /usr (staged)   /usr/lib/frei0r-1 and the editors' own folders
# usage: install_test.sh BUILD-FOLDER
set -u
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME=$tmp/home
mkdir -p "$HOME"
unset XDG_DATA_HOME FREI0R_PATH MLT_FREI0R_PLUGIN_PATH
editors="./share/kdenlive/effects/frei0r_quellmark_stripe_art.xml
./share/quellmark/flowblade/quellmark_stripe_art.xml
./share/shotcut/qml/filters/quellmark_stripe_art/meta_frei0r.qml
./share/shotcut/qml/filters/quellmark_stripe_art/ui_frei0r.qml"
files() { (cd "$1" && find . -type f | LC_ALL=C sort); }

install() {  # prefix [DESTDIR]
  DESTDIR=${2:-} cmake --install "$build" --prefix "$1" --component frei0r >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
}

install "$HOME/.local"
[ -f "$HOME/.frei0r-1/lib/quellmark_stripe_art.so" ] || fail "~/.local: the module is not in ~/.frei0r-1/lib"
[ "$(files "$HOME/.local")" = "$editors" ] || fail "~/.local: installed $(files "$HOME/.local")"
install "$tmp/opt"
[ "$(files "$tmp/opt")" = "./lib/frei0r-1/quellmark_stripe_art.so
$editors" ] || fail "other prefix: installed $(files "$tmp/opt")"
install /usr "$tmp/stage"
[ "$(files "$tmp/stage/usr")" = "./lib/frei0r-1/quellmark_stripe_art.so
$editors" ] || fail "/usr: installed $(files "$tmp/stage/usr")"
# Flowblade's entry is a fragment of its list: well formed inside one.
{ echo "<filters>"; cat "$HOME"/.local/share/quellmark/flowblade/*.xml; echo "</filters>"; } >"$tmp/flowblade.xml"
for xml in "$HOME"/.local/share/kdenlive/effects/*.xml "$tmp/flowblade.xml"; do
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$xml" || fail "$xml is not well-formed XML"
done

if ! command -v ffmpeg >/dev/null; then
  echo "installed; SKIP of the hosts' checks: ffmpeg is not installed"
  exit 0
fi
. "$(dirname "$0")/preload_sanitizers.sh"
preload_sanitizers "$HOME/.frei0r-1/lib/quellmark_stripe_art.so"
ffmpeg_loads() {
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=32x16:duration=0.2 -vf frei0r=quellmark_stripe_art -f null -
}
ffmpeg_loads || fail "ffmpeg does not load the module from ~/.frei0r-1/lib"
rm -rf "$HOME/.frei0r-1"
ffmpeg_loads 2>/dev/null && fail "ffmpeg still finds a module (from elsewhere than this test's installs)"
FREI0R_PATH=$tmp/opt/lib/frei0r-1 ffmpeg_loads || fail "ffmpeg does not load the module from FREI0R_PATH"
echo "installed into ~/.frei0r-1/lib, lib/frei0r-1 and the editors' folders; loaded by ffmpeg"
