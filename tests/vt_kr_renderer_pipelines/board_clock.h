#pragma once
// A pipeline clock that runs on the emulated board's clock: a live source
// paced by it makes its pictures at the board's rate, also when the board runs
// several times slower than real time, and its stamps, the pipeline's base
// time and the emulator's records can be compared in the board's time. How
// late a loaded machine lets a thread run then counts that many times less.
#include <gst/gst.h>

#include <cstdint>

#include "tests/emulator/vtemu.h"

namespace boardclock {

struct BoardClock {
    GstSystemClock parent;
};

struct BoardClockClass {
    GstSystemClockClass parent_class;
};

inline GstClockTime board_internal_time(GstClock*)
{
    return static_cast<GstClockTime>(vtemu_board_ns());
}

inline void board_clock_class_init(gpointer klass, gpointer)
{
    // The system clock's waits measure against the clock's own time and wait
    // again when woken early, so a slower clock is waited on correctly.
    GST_CLOCK_CLASS(klass)->get_internal_time = board_internal_time;
}

inline GType board_clock_get_type()
{
    static const GType type = [] {
        const GTypeInfo info = {sizeof(BoardClockClass),
                                nullptr,
                                nullptr,
                                board_clock_class_init,
                                nullptr,
                                nullptr,
                                sizeof(BoardClock),
                                0,
                                nullptr,
                                nullptr};
        return g_type_register_static(GST_TYPE_SYSTEM_CLOCK, "VtTestBoardClock", &info, GTypeFlags(0));
    }();
    return type;
}

// A new clock on the board's time (the caller owns it).
inline GstClock* make()
{
    return GST_CLOCK(g_object_new(board_clock_get_type(), "name", "board-clock", nullptr));
}

// The board time of a CLOCK_MONOTONIC time (an emulator record's time), from
// the emulator's own mapping the other way: the board clock is a straight
// line of CLOCK_MONOTONIC while its rate is not changed.
inline std::int64_t board_of_mono(std::int64_t mono)
{
    const long long b0 = 0, b1 = 1000000000000LL;
    const long double m0 = static_cast<long double>(vtemu_mono_ns(b0));
    const long double m1 = static_cast<long double>(vtemu_mono_ns(b1));
    return static_cast<std::int64_t>(static_cast<long double>(b0) + (static_cast<long double>(mono) - m0) *
                                                                        static_cast<long double>(b1 - b0) / (m1 - m0));
}

}  // namespace boardclock
