#!/bin/sh
# One hour (or $1 seconds) of playout: vtkrrenderer plays 1080i25 UYVY with
# two stereo audio lines, fed live, on the emulated multi-planar output node.
# Every minute (or $2 seconds): frames fed, fields played, repeated and
# dropped, the A/V offset in samples (embedded audio against its picture, as
# the emulator recorded the wire) and RSS. Passes (exit 0) with no drift
# (the offset never moves), nothing repeated, dropped or silent after the
# first minute, and flat memory from then on (under 4 MiB of growth).
# Not run in CI.
#   bench/vt_kr_renderer/soak.sh [seconds] [report every n seconds] [use_pll 0|1]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=ON
cmake --build "$build" -j4 --target soak_playout
exec "$build/bench/vt_kr_renderer/soak_playout" "${1:-3600}" "${2:-60}" "${3:-1}"
