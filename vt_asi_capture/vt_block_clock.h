#pragma once
// Times of the device's 20 ms blocks on the pipeline clock, as GStreamer's
// live sources stamp what they capture: the running time at which a block
// ended, taken from the driver's CLOCK_MONOTONIC stamp of the block and where
// the pipeline clock stands against CLOCK_MONOTONIC, and the block starting
// where the one before it ended. The board's own clock may run a few ppm off
// the pipeline's; stamps counted in board blocks (sequence x 20 ms) would
// drift away from the running time by as much, hour after hour.
#include <gst/gst.h>

#include <cstdint>

#include "vt_shared/vt_clock_offset.h"

class vt_block_clock {
public:
    // The span [start, stop] in running time (ns) of block `seq`, which
    // ended at `end_mono_ns` (CLOCK_MONOTONIC). False, spans untouched,
    // when the element has no clock yet or the driver gave no time stamp.
    bool span(GstElement* element, std::uint64_t seq, std::int64_t end_mono_ns, std::uint64_t& start,
              std::uint64_t& stop);
    // Starts or ends a run: the next block does not continue the last one,
    // and the clock is let go, to be read afresh by the next run.
    void reset()
    {
        m_bHaveLast = false;
        m_offset.reset();
    }

private:
    bool m_bHaveLast = false;
    std::uint64_t m_nLastSeq = 0;
    std::uint64_t m_nLastStop = 0;
    // The clock's offset from CLOCK_MONOTONIC, by the rule the SDI capture
    // follows too.
    vt_clock_offset m_offset;
};
