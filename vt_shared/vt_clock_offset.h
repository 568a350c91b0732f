#pragma once
// Where a pipeline clock stands against CLOCK_MONOTONIC, the clock of the
// drivers' time stamps: the clock's time less CLOCK_MONOTONIC's at one
// instant. The capture sources put what a board captured onto the pipeline
// clock with it. A pipeline may run on any clock: GStreamer's system clock,
// a sound card's, or a network or PTP clock whose time is another machine's.
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t vt_monotonic_ns();

// Whether the clock is GStreamer's own system clock (that very type) on
// CLOCK_MONOTONIC, whose offset vt_exact_clock_offset gives. Its subclasses
// (network, PTP and audio clocks) keep the type and an identity calibration
// but have a time of their own: they are read.
bool vt_clock_is_monotonic(GstClock* clock);

// The offset of a system clock on CLOCK_MONOTONIC, from its calibration:
// exact, whatever the thread is doing. False when the clock is calibrated
// to another rate (a slaved clock), which only readings can follow.
bool vt_exact_clock_offset(GstClock* clock, std::int64_t& offset);

// The offset of any clock, read between two readings of CLOCK_MONOTONIC
// close together: a reading the thread was interrupted in (preempted on a
// busy machine, it would be off by the interruption) is taken again. False
// when every try was interrupted, `offset` then holding the closest one, or
// when the clock gave no time, `offset` then untouched. `width`, when given,
// gets the span of the monotonic readings around the one kept (how far off
// it may be), or stays untouched with no time.
bool vt_read_clock_offset(GstClock* clock, std::int64_t& offset, std::int64_t* width = nullptr);

// The offset of one pipeline clock kept up to date, reading after reading,
// by the one rule both captures follow: GStreamer's system clock gives it
// exactly; any other clock is read, a close reading stands, and an
// interrupted one gives way to a closer one but is better than none (it
// stands until a closer one comes). Safe to update from several threads.
class vt_clock_offset {
public:
    // `smoothing`: a close reading moves a close offset held by 1/smoothing
    // of the way (the readings step by their own uncertainty, the clocks
    // apart only by their drift); 1 takes each as read.
    explicit vt_clock_offset(int smoothing = 1) : m_nSmoothing(smoothing < 1 ? 1 : smoothing) {}
    // Follows `clock` (null: none); what was read of another is forgotten,
    // what was read of this one kept.
    void set_clock(GstClock* clock);
    // Reads the clock again and gives the offset that stands; false, offset
    // untouched, while none is held (no clock, or it gave no time).
    bool update(std::int64_t& offset);
    // Forgets the clock and its offset: a new run reads it afresh.
    void reset();

private:
    void forget();

    mutable std::mutex m_cs;
    std::shared_ptr<GstClock> m_pClock;
    bool m_bMonotonic = false;
    int m_nSmoothing;
    bool m_bHave = false;
    // The span of the monotonic readings around the reading that stands
    // (0 for an exact one).
    std::int64_t m_nWidth = 0;
    std::int64_t m_nOffset = 0;
};
