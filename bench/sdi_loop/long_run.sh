#!/bin/sh
# One hour (or $1 seconds) of the SDI loop in real time: vtkrrenderer plays
# live 1080i25 test pictures and two stereo lines of 24-bit sound into the
# emulated multi-planar SDI output, the emulator's cable carries picture,
# VBI, embedded audio and time code to the looped input, vtkrcapture
# captures it. Every minute: frames captured, the capture side's A/V offset
# in samples on each line, wire repeats, input losses, pictures the playout
# element repeated or skipped, capture gaps, RSS and CPU. Passes (exit 0)
# with 0 offset, 0 repeats or skips, 0 losses and flat memory.
#   bench/sdi_loop/long_run.sh [seconds]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=ON
cmake --build "$build" -j4 --target sdi_loop_long_run
exec "$build/bench/sdi_loop/sdi_loop_long_run" loop "${1:-3600}"
