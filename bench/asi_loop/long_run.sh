#!/bin/sh
# One hour (or $1 seconds) of the ASI loop at 50 Mbit/s (or $2 bit/s), PCR
# mode (or time-control $3): vt_asi_renderer plays a generated stream into
# the emulated ASI output, the emulator's cable carries it to the ASI input,
# vtasicapture captures it. Every minute: packets captured, lost, repeated,
# the offset between the played and the captured stream's clocks and its
# change since the first minute, RSS and CPU. Passes (exit 0) with no loss,
# no repeat, no drift (offset change below one 20 ms block) and flat memory.
#   bench/asi_loop/long_run.sh [seconds] [bit/s] [time-control]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=ON
cmake --build "$build" -j4 --target asi_loop_long_run
exec "$build/bench/asi_loop/asi_loop_long_run" "${1:-3600}" "${2:-50000000}" "${3:-0}"
