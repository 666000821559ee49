#!/usr/bin/env bash
# Every figure of the speed a user feels, measured in one run, one bench after another, each against
# its baseline: start-up to the first interactive screen, the engine installation screen waiting,
# opening a project in the work screen, the queue panel, scrolling the text viewer, blur scoring and
# a result sitting still in the viewer. The window benches run in real X windows (a private Xvfb, the
# xcb platform, the threaded render loop and software GL, as the studio runs here).
#
#   bench/felt.sh [build folder=build] [cores=0,1] [runs=5]
#
# All of it runs on `cores` (two by default, as CI's machine has); keep other work off them.
# Prints each bench's own table (min / median / max, ratios run by run) under a heading; takes
# about a quarter of an hour.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
cores=${2:-0,1}
runs=${3:-5}
bin="$build/bench/bin"
benches=(bench_startup bench_installation_idle bench_work_screen_open bench_queue_panel bench_text_viewer
         bench_blur bench_viewer_first_frame)
cmake --build "$build" --target "${benches[@]}" >/dev/null

windowed() {
  taskset -c "$cores" "$here/scripts/with-xvfb.sh" dbus-run-session -- "$@" 2>&1 |
    grep -v -e '^dbus-daemon' -e 'XDG_RUNTIME_DIR' -e '^QWebEngine' -e 'event over 8 ms'
}
heading() {
  printf '\n=== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"
}

echo "one run of every felt figure: cores $cores, $runs runs each, load $(cut -d' ' -f1-3 /proc/loadavg)"
heading "start-up to an interactive first screen, against a blank login-like window"
windowed "$bin/bench_startup" "$((runs + 2))"
heading "the engine installation screen, waiting and installing, against a blank window"
windowed "$bin/bench_installation_idle" "$runs" 3
heading "opening a project of 2,000 and 20,000 frames, against a blank window redrawn every frame"
windowed "$bin/bench_work_screen_open" series "$runs"
heading "the queue panel: opening it and moving a job, against a bare slide"
windowed "$bin/bench_queue_panel" series "$runs"
heading "scrolling the text viewer, against a bare list of Text items"
windowed "$bin/bench_text_viewer" wheel 50000 "$runs" 100
heading "blur scoring on photo-like JPEGs, against OpenCV decoding at the same size"
taskset -c "$cores" "$bin/bench_blur" 240 "$runs" 2>&1 | grep -v '^convert'
heading "a result at rest in the viewer, against the bare page"
QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --ignore-gpu-blocklist" windowed "$bin/bench_viewer_first_frame" 3 20000 1000000 --idle
