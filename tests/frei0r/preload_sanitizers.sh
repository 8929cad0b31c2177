# Sourced by the host tests. A module built with the sanitizers needs their
# run-time libraries loaded first in the host, which is not built with them;
# the hosts' own allocations are not ours to check for leaks.
preload_sanitizers() {  # module
  local libraries
  libraries=$(ldd "$1" | awk '/lib(asan|ubsan)\.so/ { print $3 }' | paste -sd: -)
  if [ -n "$libraries" ]; then
    export LD_PRELOAD=$libraries
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  fi
}
