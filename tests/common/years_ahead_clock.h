#pragma once
// A pipeline clock whose time is its own but known exactly: CLOCK_MONOTONIC
// plus some years, as another machine's clock stands against this one's.
// It is a subclass of GStreamer's system clock, as network, PTP and audio
// clocks are: it keeps the monotonic clock type and an identity
// calibration, so only a reading of the clock itself tells where it stands.
// Exact checks of what the captures stamp run on it; a real network clock's
// estimate of its provider moves by its own exchanges.
#include <gst/gst.h>

#include <ctime>

#include "tests/common/test_clock_type.h"

namespace vttest {

// The clock's time less CLOCK_MONOTONIC's: thirty years.
constexpr GstClockTimeDiff kYearsAhead = static_cast<GstClockTimeDiff>(30LL * 36525 * 24 * 3600 / 100) * GST_SECOND;

struct YearsAheadClock {
    GstSystemClock parent;
};
struct YearsAheadClockClass {
    GstSystemClockClass parent_class;
};

inline GstClockTime years_ahead_internal_time(GstClock*)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return GST_TIMESPEC_TO_TIME(ts) + static_cast<GstClockTime>(kYearsAhead);
}

// A new clock kYearsAhead ahead of CLOCK_MONOTONIC (the caller owns it).
inline GstClock* make_years_ahead_clock()
{
    static const GType type = register_test_clock<YearsAheadClock, YearsAheadClockClass>(
        GST_TYPE_SYSTEM_CLOCK, "VtTestYearsAheadClock", years_ahead_internal_time);
    return GST_CLOCK(gst_object_ref_sink(g_object_new(type, nullptr)));
}

}  // namespace vttest
