# A desktop for the window's end-to-end tests and benchmarks, sourced by
# them: a virtual X server on a free display with a window manager, as a
# user has. start_desktop WORK_DIR starts both (logs in WORK_DIR), exports
# DISPLAY and what the window program needs, and puts the processes to end
# afterwards into DESKTOP_PIDS; on failure it returns 1 with the reason in
# DESKTOP_ERROR. Needs Xvfb, xdpyinfo, openbox and xprop.

DESKTOP_PIDS=()
DESKTOP_ERROR=

start_desktop() {
  local work=$1
  # Xvfb writes the display number it took to the given descriptor. Without
  # -noreset it starts over whenever its last client leaves (xdpyinfo, or
  # one xdotool search of many), and a client connecting just then is refused.
  rm -f "$work/display"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  local xvfb=$!
  DESKTOP_PIDS+=("$xvfb")
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    DESKTOP_ERROR="Xvfb did not start: $(cat "$work/xvfb.log")"
    return 1
  fi
  export DISPLAY=":$(cat "$work/display")"
  local answered=
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && { answered=yes; break; }
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$answered" ]; then
    DESKTOP_ERROR="Xvfb does not answer at $DISPLAY: $(cat "$work/xvfb.log")"
    return 1
  fi
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  # Window names are UTF-8: xdotool matches the Japanese caption only in a UTF-8 locale.
  export LC_ALL=C.UTF-8
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"

  openbox >"$work/openbox.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  DESKTOP_ERROR="the window manager did not start: $(cat "$work/openbox.log")"
  return 1
}
