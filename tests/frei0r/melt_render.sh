# Sourced by the tests that render with melt. melt 7.12's avformat consumer
# starts its thread before it marks itself running: a thread that reaches
# its loop first (its creator held off the processor, as on a busy machine)
# finds it is not running, writes nothing and ends, and melt then waits for
# ever for the consumer it has just marked running. So the clip is written
# into a named pipe, whose reader opens only once melt has returned from
# starting the consumer (the SIGTERM handler it sets right after is in
# place): the consumer's thread, held in opening its file, reaches its loop
# only once it is marked running.

# 0 once process $1 runs melt ($2) and catches SIGTERM, 1 while it does not,
# 2 once it has ended. (Before it runs melt it is a copy of this shell,
# which catches SIGTERM for its EXIT trap.)
melt_started() {
  local status mask
  status=$(cat "/proc/$1/status" 2>/dev/null) || return 2
  [[ $status =~ State:[[:space:]]*[ZX] ]] && return 2
  [ "$(readlink "/proc/$1/exe")" = "$2" ] || return 1
  mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' <<<"$status")
  (((16#$mask >> 14) & 1)) && return 0
  return 1
}

# 0 while process $1 has file $2 open.
melt_holds() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
  done
  return 1
}

# melt_render OUT.mkv LOG MELT-ARGUMENTS...: melt MELT-ARGUMENTS into OUT.mkv
# (FFV1 in BGRA, no sound), melt's messages into LOG (not quietened: a melt
# that ends without a frame says why there); melt's status.
melt_render() {
  local out=$1 log=$2 pipe hold reader started program
  shift 2
  program=$(realpath "$(command -v melt)")
  pipe=$(realpath "$out").pipe
  rm -f "$pipe"
  mkfifo "$pipe" || return 1
  melt "$@" -consumer "avformat:$pipe" f=matroska vcodec=ffv1 pix_fmt=bgra an=1 >"$log" 2>&1 &
  local melt=$!
  while melt_started "$melt" "$program"; started=$?; [ "$started" = 1 ]; do sleep 0.01; done
  # A reader of our own lets the consumer's opening end; a second one, opened
  # once melt holds the pipe, reads until melt closes it.
  exec {hold}<>"$pipe"
  while [ "$started" = 0 ] && ! melt_holds "$melt" "$pipe"; do
    melt_started "$melt" "$program" || [ $? = 1 ] || break
    sleep 0.01
  done
  exec {reader}<"$pipe"
  exec {hold}>&-
  cat <&"$reader" >"$out"
  exec {reader}<&-
  rm -f "$pipe"
  wait "$melt"
}
