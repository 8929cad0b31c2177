#!/bin/sh
# The folders' layers, as the README's layout table draws them: a file may
# include its own folder and the folders its row names, nothing else.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1

layers="platform line_art picture files resources main_window/qt main_window/gui cli gegl_op frei0r_filter gimp_plugin web"

allowed() {
  case $1 in
    platform) echo "platform" ;;
    line_art) echo "platform line_art" ;;
    picture) echo "platform picture" ;;
    files) echo "platform picture files" ;;
    resources) echo "resources" ;;
    main_window/qt) echo "platform picture main_window/qt" ;;
    main_window/gui) echo "platform line_art picture files resources main_window/qt main_window/gui" ;;
    cli) echo "platform line_art picture files resources cli" ;;
    gegl_op) echo "platform line_art gegl_op" ;;
    frei0r_filter) echo "platform line_art frei0r_filter" ;;
    gimp_plugin) echo "gimp_plugin" ;;
    web) echo "platform line_art web" ;;
  esac
}

# The folder a project include names: its longest known prefix.
layer_of() {
  for layer in picture main_window/gui main_window/qt $layers; do
    case $1 in "$layer"/*) echo "$layer"; return ;; esac
  done
}

status=0
for folder in $layers; do
  [ -d "$folder" ] || continue
  for file in $(find "$folder" -type f); do
    case $file in *.h|*.cpp|*.c) ;; *) continue ;; esac
    for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
      layer=$(layer_of "$included")
      [ -n "$layer" ] || continue
      case " $(allowed "$folder") " in
        *" $layer "*) ;;
        *) echo "FAIL: $file includes $included ($layer is not below $folder)"; status=1 ;;
      esac
    done
  done
done
# The engine is entered through its public headers alone: its internals
# (grid, painters, kernels, colourings) are line_art's own.
public_engine="line_art/stripe_transform.h line_art/stripe_settings.h line_art/stripe_engine.h line_art/laid_over_background.h"
for file in $(find . -path ./build -prune -o -path ./line_art -prune -o -path './.git' -prune -o \
                -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print); do
  for included in $(sed -n 's/^#include "\(line_art\/[^"]*\)".*/\1/p' "$file"); do
    case " $public_engine " in
      *" $included "*) ;;
      *) echo "FAIL: $file includes $included, inside the engine"; status=1 ;;
    esac
  done
done
[ $status = 0 ] && echo "every include follows the layers"
exit $status
