#!/usr/bin/env bash
# The README's install commands as written, into a fresh HOME and prefixes:
# GEGL (and so GIMP, which uses GEGL's search path) must list the operation.
#   ~/.local                 the user's plug-in folder, found with no setting
#   another prefix           GEGL's layout under it, found through GEGL_PATH
#   /usr under DESTDIR       the system's plug-in folder, staged
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
system_dir=$(pkg-config --variable=pluginsdir gegl-0.4)
work=$(mktemp -d "${TMPDIR:-/tmp}/quellmark-gegl-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }
# The whole list is taken before it is searched: grep -q would leave at the
# match, and gegl, writing on into the closed pipe, would end by SIGPIPE
# (status 141 under pipefail) in some runs and not in others.
lists_op() {
  local all
  all=$(gegl --list-all 2>/dev/null) || return 1
  grep -qx 'quellmark:stripe-art' <<<"$all"
}

export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME GEGL_PATH
lists_op && fail "the operation is listed before it is installed"

cd "$work"
cmake --install "$build" --component gegl --prefix ~/.local >/dev/null
[ -f ~/.local/share/gegl-0.4/plug-ins/quellmark-stripe-art.so ] || fail "~/.local: not in ~/.local/share/gegl-0.4/plug-ins"
lists_op || fail "~/.local: gegl --list-all does not show it"
rm -rf ~/.local

# XDG_DATA_HOME moves the user's folder; its parent as prefix follows it.
XDG_DATA_HOME=$work/data/share cmake --install "$build" --component gegl --prefix "$work/data" >/dev/null
XDG_DATA_HOME=$work/data/share lists_op || fail "XDG_DATA_HOME: gegl --list-all does not show it"

cmake --install "$build" --component gegl --prefix "$work/opt" >/dev/null
opt_dir=$work/opt/${system_dir#"$(pkg-config --variable=prefix gegl-0.4)"/}
[ -f "$opt_dir/quellmark-stripe-art.so" ] || fail "other prefix: not in $opt_dir"
lists_op && fail "other prefix: listed without GEGL_PATH"
GEGL_PATH=$opt_dir:$system_dir lists_op || fail "other prefix: not listed with GEGL_PATH"

DESTDIR=$work/stage cmake --install "$build" --component gegl --prefix /usr >/dev/null
[ -f "$work/stage$system_dir/quellmark-stripe-art.so" ] || fail "/usr: not staged into $system_dir"
echo "install_test: all places found"
