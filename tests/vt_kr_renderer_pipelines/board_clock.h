#pragma once
// A pipeline clock that runs on the emulated board's clock: a live source
// paced by it makes its pictures at the board's rate, also when the board runs
// several times slower than real time, and its stamps, the pipeline's base
// time and the emulator's records can be compared in the board's time. How
// late a loaded machine lets a thread run then counts that many times less.
#include <gst/gst.h>

#include <cstdint>

#include "tests/common/test_clock_type.h"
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

inline GType board_clock_get_type()
{
    // The system clock's waits measure against the clock's own time and wait
    // again when woken early, so a slower clock is waited on correctly.
    static const GType type = vttest::register_test_clock<BoardClock, BoardClockClass>(
        GST_TYPE_SYSTEM_CLOCK, "VtTestBoardClock", board_internal_time);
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
