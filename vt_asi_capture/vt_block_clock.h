#pragma once
// Times of the device's 20 ms blocks on the pipeline clock, as GStreamer's
// live sources stamp what they capture: the running time at which a block
// ended, taken from the driver's CLOCK_MONOTONIC stamp of the block and the
// pipeline clock read at the same moment, and the block starting where the
// one before it ended. The board's own clock may run a few ppm off the
// pipeline's; stamps counted in board blocks (sequence x 20 ms) would drift
// away from the running time by as much, hour after hour.
#include <gst/gst.h>

#include <cstdint>

class vt_block_clock {
public:
    // The span [start, stop] in running time (ns) of block `seq`, which
    // ended at `end_mono_ns` (CLOCK_MONOTONIC). False, spans untouched,
    // when the element has no clock yet or the driver gave no time stamp.
    bool span(GstElement* element, std::uint64_t seq, std::int64_t end_mono_ns, std::uint64_t& start,
              std::uint64_t& stop);
    // Starts a new run: the next block does not continue the last one.
    void reset() { m_bHaveLast = false; }

    // Running time of `mono_ns` for a clock that read `clock_now` while the
    // monotonic clock read `mono_now`, and an element base time.
    static std::int64_t running_time(std::int64_t mono_ns, std::int64_t mono_now, GstClockTime clock_now,
                                     GstClockTime base_time);

private:
    bool m_bHaveLast = false;
    std::uint64_t m_nLastSeq = 0;
    std::uint64_t m_nLastStop = 0;
};
