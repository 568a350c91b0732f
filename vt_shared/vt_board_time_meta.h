#pragma once
// The board's 148.5 MHz hardware counter of a captured frame, as it travels
// with a buffer between the SDI capture and playout elements: in a
// GstReferenceTimestampMeta whose reference caps are named
// kVtBoardClockCaps. The buffer's PTS and DTS stay in the stream's own time,
// so that muxers, queues and sinks read them as GStreamer means them.
//
// The meta's timestamp is the counter's 32-bit value in nanoseconds (it
// wraps with the counter, about every 28.9 s); the conversions below are
// exact inverses for every counter value.
#include <gst/gst.h>

#include <cstdint>

// Name of the meta's reference caps.
constexpr const char* kVtBoardClockCaps = "timestamp/x-vt-board-clock";
// The counter's rate.
constexpr uint64_t kVtBoardClockHz = 148500000u;

// Counter ticks to nanoseconds, to the nearest.
constexpr GstClockTime vt_board_ticks_to_ns(uint32_t ticks)
{
    return (static_cast<GstClockTime>(ticks) * GST_SECOND + kVtBoardClockHz / 2) / kVtBoardClockHz;
}

// Nanoseconds to counter ticks, to the nearest, kept to the counter's 32 bits.
constexpr uint32_t vt_board_ns_to_ticks(GstClockTime ns)
{
    return static_cast<uint32_t>((static_cast<unsigned __int128>(ns) * kVtBoardClockHz + GST_SECOND / 2) / GST_SECOND);
}

// The reference caps, made once for the process.
GstCaps* vt_board_clock_caps();

// Gives `buffer` (writable) the board time `ticks`. A meta the buffer
// already has (a pooled buffer keeps it) is reused, so steady streaming
// allocates nothing.
void vt_set_board_time(GstBuffer* buffer, uint32_t ticks);

// Takes the board time off `buffer` (writable), when it has one.
void vt_clear_board_time(GstBuffer* buffer);

// The board time `buffer` carries in the meta; false without one.
bool vt_get_board_time(GstBuffer* buffer, uint32_t& ticks);
