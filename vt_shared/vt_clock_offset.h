#pragma once
// Where a pipeline clock stands against CLOCK_MONOTONIC, the clock of the
// drivers' time stamps: the clock's time less CLOCK_MONOTONIC's at one
// instant. The capture sources put what a board captured onto the pipeline
// clock with it.
#include <gst/gst.h>

#include <cstdint>

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t vt_monotonic_ns();

// Whether the clock is GStreamer's system clock on CLOCK_MONOTONIC (the
// pipelines' usual clock), whose offset vt_exact_clock_offset gives.
bool vt_clock_is_monotonic(GstClock* clock);

// The offset of a system clock on CLOCK_MONOTONIC, from its calibration:
// exact, whatever the thread is doing. False when the clock is calibrated
// to another rate (a slaved clock), which only readings can follow.
bool vt_exact_clock_offset(GstClock* clock, std::int64_t& offset);

// The offset of any clock, read between two readings of CLOCK_MONOTONIC
// close together: a reading the thread was interrupted in (preempted on a
// busy machine, it would be off by the interruption) is taken again. False
// when every try was interrupted, `offset` then holding the closest one, or
// when the clock gave no time, `offset` then untouched.
bool vt_read_clock_offset(GstClock* clock, std::int64_t& offset);
