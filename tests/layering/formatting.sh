#!/bin/sh
# Every C and C++ file of the tree as .clang-format lays it out.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1
format=$(command -v clang-format) || { echo "clang-format is not installed (tools/install-deps.sh test)"; exit 1; }
status=0
for file in $(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print); do
  "$format" --dry-run --Werror "$file" >/dev/null 2>&1 || { echo "FAIL: $file differs from .clang-format (clang-format -i $file)"; status=1; }
done
[ $status = 0 ] && echo "every file follows .clang-format"
exit $status
