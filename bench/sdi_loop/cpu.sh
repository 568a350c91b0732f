#!/bin/sh
# CPU seconds per second of 1080i25 stream, measured with getrusage over
# $1 seconds (default 60) each: the SDI loop with two audio lines, the SDI
# loop video only, and GStreamer's v4l2sink into v4l2src (video only)
# through the same emulated cable, in one run.
#   bench/sdi_loop/cpu.sh [seconds]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=ON
cmake --build "$build" -j4 --target sdi_loop_long_run
exec "$build/bench/sdi_loop/sdi_loop_long_run" cpu "${1:-60}"
