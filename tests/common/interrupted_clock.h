#pragma once
// A pipeline clock a fixed offset ahead of CLOCK_MONOTONIC whose first
// readings are interrupted: the reading is taken, then the reader waits
// before it returns, as a thread preempted on a busy machine does. Code that
// reads the clock and CLOCK_MONOTONIC one after the other takes the wait
// for a difference of the clocks.
#include <gst/gst.h>

#include <ctime>

#include "tests/common/test_clock_type.h"

namespace vttest {

struct InterruptedClock {
    GstClock parent;
    GstClockTimeDiff offset;       // clock time less CLOCK_MONOTONIC
    int interrupted;               // readings still to interrupt
    GstClockTime interruption_ns;  // how long each waits
};

struct InterruptedClockClass {
    GstClockClass parent_class;
};

inline GstClockTime interrupted_clock_internal_time(GstClock* clock)
{
    auto* self = reinterpret_cast<InterruptedClock*>(clock);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const GstClockTime now = GST_TIMESPEC_TO_TIME(ts) + static_cast<GstClockTime>(self->offset);
    if (g_atomic_int_get(&self->interrupted) > 0) {
        g_atomic_int_add(&self->interrupted, -1);
        g_usleep(static_cast<gulong>(self->interruption_ns / 1000));
    }
    return now;
}

inline GType interrupted_clock_get_type()
{
    static const GType type = register_test_clock<InterruptedClock, InterruptedClockClass>(
        GST_TYPE_CLOCK, "VtTestInterruptedClock", interrupted_clock_internal_time);
    return type;
}

// A new clock `offset` ahead of CLOCK_MONOTONIC whose next `interrupted`
// readings each wait `interruption_ns` (the caller owns it).
inline GstClock* make_interrupted_clock(GstClockTimeDiff offset, int interrupted, GstClockTime interruption_ns)
{
    auto* clock = static_cast<InterruptedClock*>(g_object_new(interrupted_clock_get_type(), nullptr));
    clock->offset = offset;
    clock->interrupted = interrupted;
    clock->interruption_ns = interruption_ns;
    return GST_CLOCK(gst_object_ref_sink(clock));
}

}  // namespace vttest
