#!/bin/sh
# CPU per second of a 50 Mbit/s transport stream through the two ASI
# elements on the emulated board, beside GStreamer's own tsparse on the same
# file. Not run in CI: each pipeline plays $1 seconds (default 30) in real
# time.
#
#   renderer: filesrc ! vt_asi_renderer            (paced by the stream's PCRs
#             on the emulated ASI output, 540000 symbols written every 20 ms)
#   capture:  vtasicapture ! fakesink              (the emulated ASI input
#             delivers the same stream at its 50 Mbit/s in 20 ms blocks)
#   tsparse:  filesrc ! tsparse set-timestamps=true ! fakesink sync=true
#             (every packet parsed, paced by the same PCRs)
#
# Fair: the same bytes (an ffmpeg-made CBR programme, 50 Mbit/s mux rate) for
# all three, all paced in real time, each in its own gst-launch-1.0 process
# with the emulator preloaded (it only serves the board's nodes; the tsparse
# run opens none), CPU = user + system of the whole process over the same
# $seconds of steady playing after the same warm-up. The capture figure
# includes the emulator making the input's blocks from the file, which a
# board does in hardware; the renderer figure includes the emulator taking
# the output's buffers.
#   bench/asi_loop/cpu_per_second.sh [seconds]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
seconds=${1:-30}
rate=50000000
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j4 --target vt_asi_renderer vtasicapture vtemu

work=$(mktemp -d /tmp/vt-asi-cpu-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
ts=$work/stream.ts
warmup=8
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=1000" -t $((seconds + warmup + 5)) \
    -c:v mpeg2video -b:v 30M -maxrate 30M -bufsize 4M -c:a mp2 -b:a 192k \
    -f mpegts -muxrate $rate -pcr_period 20 "$ts"

# The emulated input loops over the first 10 s of the stream: it reads its
# whole file when it starts streaming, which a longer file would drag into
# the measure.
head -c $((188 * (rate / 1504) * 10)) "$ts" > "$work/input.ts"

cat > "$work/board.conf" <<EOF
[node /dev/vtcpu-asi-out]
kind = asi-out
[node /dev/vtcpu-asi-in]
kind = asi-in
ts_file = $work/input.ts
ts_bitrate = $rate
EOF

export VT_EMULATOR_CONFIG="$work/board.conf"
export GST_PLUGIN_PATH="$build/plugins"
export GST_REGISTRY="$work/registry.bin"
emu="$build/tests/emulator/libvtemu.so"

# One pipeline in the background; after a warm-up (plug-ins loaded, the
# emulator has read the input's file, the renderer's fifo filled), its CPU
# (user + system, from /proc) over $seconds of playing; then interrupted.
# Prints "<name> <cpu seconds per second of stream>".
measure() {
    name=$1
    shift
    LD_PRELOAD=$emu gst-launch-1.0 -q "$@" > "$work/$name.log" 2>&1 &
    pid=$!
    sleep "$warmup"
    a=$(awk '{ print $14 + $15 }' /proc/$pid/stat)
    sleep "$seconds"
    b=$(awk '{ print $14 + $15 }' /proc/$pid/stat 2>/dev/null || echo "")
    kill -INT $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    if [ -z "$b" ]; then
        echo "$name ended before the measure did; see its log:"; cat "$work/$name.log"; return
    fi
    awk -v n="$name" -v a="$a" -v b="$b" -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%-9s cpu %.4f s per s of stream (%.2f s over %d s)\n", n, (b - a) / hz / s, (b - a) / hz, s }'
}

echo "CPU per second of a 50 Mbit/s stream, $seconds s each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure renderer filesrc location="$ts" ! vt_asi_renderer v4l2=/dev/vtcpu-asi-out latency=200
measure capture vtasicapture v4l2=/dev/vtcpu-asi-in ! fakesink sync=false
measure tsparse filesrc location="$ts" ! tsparse set-timestamps=true ! fakesink sync=true
