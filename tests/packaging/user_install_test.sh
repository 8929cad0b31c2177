#!/bin/bash
# The README's install story from source. `cmake --install BUILD --prefix
# ~/.local`, every part and no --component, into a fresh HOME puts each part
# where its host looks with no setting, and each host is asked:
#   man, bash       the manual pages and the completion of quellmark-cli
#   quellmark-cli   runs from ~/.local/bin and finds its codec module
#   gegl            lists quellmark:stripe-art
#   ffmpeg, melt    load the frei0r filter from ~/.frei0r-1/lib
#   GIMP            runs Filters → Artistic → Stripe Art, giving the CLI's picture
# `--prefix /usr`, staged under DESTDIR, puts every part into the hosts' own
# folders. A host that is not installed is left out and said in one line.
# usage: user_install_test.sh BUILD-FOLDER
set -u
build=$(realpath "$1")
for tool in ffmpeg convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (bash tools/install-deps.sh test)"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quellmark-user-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { command -v "$1" >/dev/null || { echo "not checked: $1 is not installed"; return 1; }; }

export HOME=$tmp/home
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME GEGL_PATH FREI0R_PATH MLT_FREI0R_PLUGIN_PATH BASH_COMPLETION_USER_DIR MANPATH
export PATH=$HOME/.local/bin:$PATH
cd "$tmp" || exit 1
cmake --install "$build" --prefix ~/.local >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }

ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb24 "$tmp/in.png" || exit 1
[ "$(command -v quellmark-cli)" = "$HOME/.local/bin/quellmark-cli" ] || fail "quellmark-cli is not in ~/.local/bin"
quellmark-cli rgb --period 8 --gap 2 --red 0 --green 0 --blue 0 "$tmp/in.png" -o "$tmp/ref.png" ||
  fail "the installed quellmark-cli does not read a PNG (its codec module)"

if has man; then
  for page in quellmark quellmark-cli; do
    found=$(man -w "$page" 2>&1)
    [ "$found" = "$HOME/.local/share/man/man1/$page.1" ] || fail "man -w $page: $found"
  done
fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
  completion=$(bash --norc --noprofile -c '. /usr/share/bash-completion/bash_completion
    __load_completion quellmark-cli && complete -p quellmark-cli' 2>&1)
  case $completion in
    "complete -F "*" quellmark-cli") ;;
    *) fail "bash does not load the completion of quellmark-cli: $completion" ;;
  esac
else
  echo "not checked: bash-completion is not installed"
fi
if has gegl; then
  listed=$(gegl --list-all 2>/dev/null)
  grep -qx 'quellmark:stripe-art' <<<"$listed" || fail "gegl --list-all does not show quellmark:stripe-art"
fi
ffmpeg -nostdin -loglevel error -y -i "$tmp/in.png" -vf "frei0r=quellmark_stripe_art:rgb|0.008|0.002|0.002|black" \
  "$tmp/ffmpeg.png" || fail "ffmpeg does not run the filter from ~/.frei0r-1/lib"
bash "$here/same_pixels.sh" "$tmp/ffmpeg.png" "$tmp/ref.png" || fail "ffmpeg's frame is not the CLI's picture"
if has melt; then
  filters=$(melt -query filters 2>/dev/null)
  grep -q 'frei0r\.quellmark_stripe_art' <<<"$filters" || fail "melt -query filters does not show frei0r.quellmark_stripe_art"
fi
if has gimp; then
  if bash "$here/gimp_stripe_art.sh" "$tmp/in.png" "$tmp/gimp.png"; then
    bash "$here/same_pixels.sh" "$tmp/gimp.png" "$tmp/ref.png" || fail "GIMP's picture is not the CLI's"
    # With a selection the grid still starts at the layer's corner, and only
    # the selection changes: the CLI's pixels inside, the picture's outside.
    bash "$here/gimp_stripe_art.sh" "$tmp/in.png" "$tmp/gimp-selection.png" 9 5 31 22 &&
      convert "$tmp/in.png" \( "$tmp/ref.png" -crop 31x22+9+5 \) -geometry +9+5 -composite "$tmp/selection-ref.png" &&
      bash "$here/same_pixels.sh" "$tmp/gimp-selection.png" "$tmp/selection-ref.png" ||
      fail "GIMP's Stripe Art does not change the selection alone, on the layer's grid"
  else
    fail "GIMP does not run the plug-in from ~/.config/GIMP/2.10/plug-ins"
  fi
fi
[ -f ~/.local/share/kdenlive/effects/frei0r_quellmark_stripe_art.xml ] ||
  fail "Kdenlive's description is not in ~/.local/share/kdenlive/effects"

# For everyone: the hosts' own folders under /usr.
DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
for file in bin/quellmark bin/quellmark-cli share/man/man1/quellmark.1 share/man/man1/quellmark-cli.1 \
    share/bash-completion/completions/quellmark-cli share/applications/quellmark.desktop \
    share/metainfo/quellmark.metainfo.xml lib/frei0r-1/quellmark_stripe_art.so \
    share/kdenlive/effects/frei0r_quellmark_stripe_art.xml \
    share/shotcut/qml/filters/quellmark_stripe_art/meta_frei0r.qml \
    "$(pkg-config --variable=pluginsdir gegl-0.4 | sed 's|^/usr/||')/quellmark-stripe-art.so" \
    "$(pkg-config --variable=gimplibdir gimp-2.0 | sed 's|^/usr/||')/plug-ins/quellmark-stripe-art/quellmark-stripe-art"; do
  [ -f "$tmp/stage/usr/$file" ] || fail "--prefix /usr: no /usr/$file"
done
[ $failures = 0 ] && echo "every part installed where its host finds it"
[ $failures = 0 ]
