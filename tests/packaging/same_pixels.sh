#!/bin/bash
# Whether two pictures hold the same 8-bit RGB pixels (16-bit PNGs, as the
# gegl tool writes, scaled to 8 bits exactly); says where the first
# difference is when they do not.
# usage: same_pixels.sh A B
set -u
a=$1 b=$2
convert "$a" -alpha off -depth 8 "rgb:$a.rgb" || exit 1
convert "$b" -alpha off -depth 8 "rgb:$b.rgb" || exit 1
cmp "$a.rgb" "$b.rgb" >/dev/null && exit 0
echo "$(basename "$a") and $(basename "$b") differ: $(cmp "$a.rgb" "$b.rgb" 2>&1 | head -1)"
exit 1
