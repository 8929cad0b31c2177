#!/bin/sh
# The folders' dependency order, as the README and the top-level CMake state
# it: a file may include only its own folder and the folders above it.
#   platform -> main_window/picture -> platform/qt -> line_art -> resources
#   -> main_window/gui, cli, gegl_op, frei0r_filter (side by side)
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1

allowed() {
  case $1 in
    platform) echo "platform" ;;
    main_window/picture) echo "platform main_window/picture" ;;
    platform/qt) echo "platform main_window/picture platform/qt" ;;
    line_art) echo "platform main_window/picture line_art" ;;
    resources) echo "resources" ;;
    main_window/gui) echo "platform main_window/picture platform/qt line_art resources main_window/gui" ;;
    cli) echo "platform main_window/picture line_art resources cli" ;;
    gegl_op) echo "platform main_window/picture line_art gegl_op" ;;
    frei0r_filter) echo "platform main_window/picture line_art frei0r_filter" ;;
  esac
}

# The folder a project include names: its longest known prefix.
layer_of() {
  for layer in main_window/picture main_window/gui platform/qt platform line_art resources cli gegl_op frei0r_filter; do
    case $1 in "$layer"/*) echo "$layer"; return ;; esac
  done
}

status=0
for folder in platform main_window/picture platform/qt line_art resources main_window/gui cli gegl_op frei0r_filter; do
  [ -d "$folder" ] || continue
  if [ "$folder" = platform ]; then files=$(find platform -maxdepth 1 -type f); else files=$(find "$folder" -type f); fi
  for file in $files; do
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
