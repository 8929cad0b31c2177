#!/bin/sh
# Kills large saves at random moments and counts what each kill left: the old
# file, the complete new one, or (a fault) anything else beside them.
#   kill_save.sh SAVER [KILLS] [HEIGHT] [named|linked]
# SAVER is quellmark-cli (run as "copy IN -o OUT") or the tests' save_copy
# (run as "IN OUT [named]", named forcing the temporary of file systems
# without unnamed files). linked gives the old file a second hard link, so
# that it is written in place from a staging file in TMPDIR: then only the
# signals that can be caught are sent, as a SIGKILL amid that copy leaves
# the file cut (and the complete staging file to recover it from). The picture is 6000 x HEIGHT at 24 bits (default
# 4000: 72 MB), saved over a small old file in a new folder under TMPDIR.
# The kills cycle through every signal whose default action ends the
# process (those of a crash too; a sanitizer build takes SEGV, BUS and FPE
# itself, so they are left out there) and SIGKILL, at random moments within
# a save's own time; SIGKILL is left out for a named temporary, which
# nothing can remove after it. Replacing a file, the unnamed
# temporary takes a hidden name and is renamed over the target by the next
# call: a SIGKILL between those two calls leaves that complete hidden copy
# beside the old file, which nothing can prevent; it is counted apart.
set -eu
saver=$1
kills=${2:-100}
height=${3:-4000}
named=${4:-}
linked=
[ "$named" = linked ] && linked=1 named=
dir=$(mktemp -d "${TMPDIR:-/tmp}/kill-save.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# Staging files, apart from the names counted.
mkdir "$dir.staging" && trap 'rm -rf "$dir" "$dir.staging"' EXIT
export TMPDIR=$dir.staging
# The signals that dump core would leave a core file among the names counted.
ulimit -c 0

# Replaces the shell that runs it, so that a background save's pid is the
# saver's own; a script's background commands would ignore SIGINT and
# SIGQUIT otherwise.
save() {
  case $(basename "$saver") in
    quellmark-cli*) exec env --default-signal "$saver" copy "$1" -o "$2" ;;
    *) exec env --default-signal "$saver" "$1" "$2" $named ;;
  esac
}

# Rows of 18000 bytes.
le32() { printf "\\$(printf %o $(($1 & 255)))\\$(printf %o $(($1 >> 8 & 255)))\\$(printf %o $(($1 >> 16 & 255)))\\$(printf %o $(($1 >> 24 & 255)))"; }
pixels=$((18000 * height))
{
  printf 'BM'; le32 $((pixels + 54)); le32 0; le32 54
  le32 40; le32 6000; le32 "$height"; printf '\001\000\030\000'; le32 0; le32 "$pixels"
  le32 2834; le32 2834; le32 0; le32 0
  head -c "$pixels" /dev/urandom
} >big.bmp
printf 'old' >old.bmp

# The longest of three saves, once the input is in the page cache.
took_ms=0
for n in 1 2 3; do
  cp old.bmp out.bmp
  start=$(date +%s%N)
  (save big.bmp out.bmp)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$ms" -gt "$took_ms" ] && took_ms=$ms
done
cmp -s out.bmp big.bmp || { echo "the save itself does not copy the file" >&2; exit 1; }
echo "one save: up to ${took_ms} ms; killing $kills saves at random moments within it"

signals="INT TERM HUP QUIT USR1 USR2 ALRM XFSZ XCPU PIPE VTALRM PROF IO PWR SYS TRAP ABRT ILL RTMIN RTMAX"
ldd "$saver" 2>/dev/null | grep -q 'lib[at]san' || signals="$signals SEGV BUS FPE"
[ -z "$named" ] && [ -z "$linked" ] && signals="$signals KILL"
old=0 new=0 bad=0 between=0 i=0
for signal in $(for n in $(seq "$kills"); do echo $signals; done | tr ' ' '\n' | head -n "$kills"); do
  i=$((i + 1))
  rm -f out.bmp link.bmp
  cp old.bmp out.bmp
  [ -n "$linked" ] && ln out.bmp link.bmp
  save big.bmp out.bmp 2>/dev/null &
  pid=$!
  sleep "$(awk -v seed="$i$$" -v ms="$took_ms" 'BEGIN { srand(seed); printf "%.3f", rand() * ms / 1000 }')"
  kill -s "$signal" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  left=$(ls -A | grep -vx link.bmp | tr '\n' ' ')
  hidden=$(find . -name '.out.bmp.*')
  if [ -n "$linked" ] && { ! cmp -s out.bmp link.bmp || [ -n "$(ls -A "$TMPDIR")" ]; }; then
    bad=$((bad + 1)); echo "kill $i ($signal): the second name differs, or staging left: $(ls -A "$TMPDIR")" >&2
    rm -rf "${TMPDIR:?}"/* "${TMPDIR:?}"/.[!.]* 2>/dev/null
    continue
  fi
  if [ "$signal" = KILL ] && [ "$(echo "$hidden" | wc -w)" = 1 ] && cmp -s "$hidden" big.bmp &&
     cmp -s out.bmp old.bmp && [ "$left" = "${hidden#./} big.bmp old.bmp out.bmp " ]; then
    between=$((between + 1)); echo "kill $i ($signal) came between naming and renaming" >&2
    rm -f "$hidden"
  elif [ "$left" != "big.bmp old.bmp out.bmp " ]; then
    bad=$((bad + 1)); echo "kill $i ($signal) left: $left" >&2
    find . -name '.out.bmp.*' -delete
  elif cmp -s out.bmp old.bmp; then
    old=$((old + 1))
  elif cmp -s out.bmp big.bmp; then
    new=$((new + 1))
  else
    bad=$((bad + 1)); echo "kill $i ($signal) left a broken out.bmp" >&2
  fi
done
echo "kills: $kills; old file kept: $old; new file complete: $new; SIGKILL between naming and renaming: $between; anything else: $bad"
[ "$bad" -eq 0 ]
