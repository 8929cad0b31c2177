#!/usr/bin/env bash
# The window against the command-line tool, on one generated 6000 x 4000
# 24-bit BMP, all in one run:
#   cli      the whole `quellmark-cli cmy IN -o OUT` run (and rgb), hyperfine
#   inside   click to repainted view inside the program (bench/window_bench):
#            load, CMY, restore, RGB, restore
#   screen   as a user: the real program under Xvfb and openbox, the picture
#            loaded by typing its name into the open dialog, every click a
#            real input event from xdotool (no --window), timed from the
#            click until the screen shows the expected pixels of the result
#            (bench/window_bench_watch)
# Each click's time (transform, restore) is set against the whole CLI run of
# the same file; the limit is 1.0. Exits 1 when a click on the screen took
# longer than that.
#
# Usage: bench/window_bench.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  a configured build with the window, the CLI and the benchmarks
#              (default build/dev); ROUNDS of clicks (default 5)
# Needs: Xvfb, openbox, xdotool, xdpyinfo, xwininfo and xprop (x11-utils), ImageMagick (convert),
# hyperfine, python3.
set -euo pipefail

build=$(realpath "${1:-build/dev}")
rounds=${2:-5}
quellmark=$build/main_window/gui/quellmark
cli=$build/cli/quellmark-cli
inside_bench=$build/bench/window_bench
watch=$build/bench/window_bench_watch
for file in "$quellmark" "$cli" "$inside_bench" "$watch"; do
  [ -x "$file" ] || { echo "window_bench: $file is not built" >&2; exit 2; }
done
for tool in Xvfb openbox xdotool xdpyinfo xwininfo xprop convert hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/window_bench.XXXXXX")
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
in=$work/in.bmp

python3 "$(dirname "$0")/make_varied_bmp.py" "$in"

# Each run writes a new file, the tool's fastest case (replacing a file
# also flushes it to the device first), so the window is held to the
# strictest limit.
echo "== cli: the whole command-line run on the same file, into a new file"
hyperfine -N --warmup 2 --runs 10 --export-json "$work/cli.json" --prepare "rm -f $work/cmy.bmp $work/rgb.bmp" \
  -n cmy "$cli cmy $in -o $work/cmy.bmp" \
  -n rgb "$cli rgb $in -o $work/rgb.bmp" | grep -E '^(Benchmark|  Time)'
read -r cli_cmy_ms cli_rgb_ms < <(python3 - "$work/cli.json" <<'PY'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(*(f'{statistics.median(r[n]["times"]) * 1000:.1f}' for n in ("cmy", "rgb")))
PY
)
# The results the screen is watched for.
"$cli" cmy -q "$in" -o "$work/cmy.bmp"
"$cli" rgb -q "$in" -o "$work/rgb.bmp"

# An X server with a window manager, as a user has.
# shellcheck source=../tools/x_desktop.sh
source "$(dirname "$0")/../tools/x_desktop.sh"
if ! start_desktop "$work"; then
  pids+=("${DESKTOP_PIDS[@]}")
  echo "window_bench: $DESKTOP_ERROR" >&2
  exit 2
fi
pids+=("${DESKTOP_PIDS[@]}")

echo
echo "== inside: click to repainted view in the program (xcb, under openbox)"
"$inside_bench" "$in" "$rounds" 2>/dev/null | tee "$work/inside.txt"

echo
echo "== screen: real clicks on the real program, timed until the screen shows the result"
caption='Quellmark （色RGB & CMY・埋め尽くし  linear） by Tarnevik, March 13, 2016'
"$quellmark" >"$work/app.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "window_bench: the window did not appear" >&2; exit 2; }
sleep 1  # placed by the window manager and painted
left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
# The view's top-left corner: Image1 sits at (344, 48) in the client area.
view_x=$((left + 344))
view_y=$((top + 48))
patch=200x100+0+0
convert "$in" -crop "$patch" +repage "$work/in.png"
convert "$work/cmy.bmp" -crop "$patch" +repage "$work/cmy.png"
convert "$work/rgb.bmp" -crop "$patch" +repage "$work/rgb.png"

# Moves the pointer onto a button (controls' client coordinates: left, top, width, height).
point_at() { xdotool mousemove $((left + $1 + $3 / 2)) $((top + $2 + $4 / 2)); }
# Runs the input command and prints the milliseconds until the view shows `expected`.
shown_after() {
  local expected=$1
  shift
  "$watch" "$view_x" "$view_y" "$work/$expected.png" 20 "$@"
}

# Load: the open dialog, the file's name typed, Enter.
point_at 56 504 155 41
xdotool click 1
for _ in $(seq 100); do
  active=$(xdotool getactivewindow 2>/dev/null) || true
  [ -n "$active" ] && [ "$active" != "$window" ] && break
  sleep 0.1
done
sleep 0.5
xdotool type --delay 5 "$in"
sleep 0.5
load_ms=$(shown_after in xdotool key Return)
sleep 0.5

: >"$work/screen.txt"
for ((round = 0; round < rounds; round++)); do
  point_at 56 304 152 41 # transform to CMY
  echo "cmy $(shown_after cmy xdotool click 1)" >>"$work/screen.txt"
  point_at 56 432 137 41 # restore
  echo "restore $(shown_after in xdotool click 1)" >>"$work/screen.txt"
  point_at 56 361 152 41 # transform to RGB
  echo "rgb $(shown_after rgb xdotool click 1)" >>"$work/screen.txt"
  point_at 56 432 137 41
  echo "restore $(shown_after in xdotool click 1)" >>"$work/screen.txt"
  sleep 0.2
done

python3 - "$work/screen.txt" "$load_ms" "$cli_cmy_ms" "$cli_rgb_ms" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, ms = line.split()
    times.setdefault(name, []).append(float(ms))
load, cli_cmy, cli_rgb = (float(v) for v in sys.argv[2:5])
print(f"# milliseconds; cli = median whole run of quellmark-cli (cmy {cli_cmy:.1f}, rgb {cli_rgb:.1f})")
print(f"# click       median    worst   worst/cli   every click")
over = 0
# Load is shown for comparison but not held to the limit: its time runs from
# Enter in the open dialog and so includes the dialog closing under the
# window manager; the program's own load and paint are in the "inside" table.
print(f"{'load':10} {load:8.1f} {load:8.1f}   {load / cli_cmy:6.2f}  (from Enter in the dialog; not held to the limit)")
for name, cli in (("cmy", cli_cmy), ("rgb", cli_rgb), ("restore", cli_cmy)):
    t = times[name]
    print(f"{name:10} {statistics.median(t):8.1f} {max(t):8.1f}   {max(t) / cli:6.2f}    "
          + " ".join(f"{v:.0f}" for v in t) + ("  (against cli cmy)" if name == "restore" else ""))
    over += sum(v > cli for v in t)
clicks = sum(len(t) for t in times.values())
print(f"{clicks - over} of {clicks} clicks showed their result within the whole command-line run"
      + ("" if over == 0 else f"; {over} did not"))
sys.exit(1 if over else 0)
PY
