#pragma once
// Conversions between SCTE 35 splice information sections (what a transport
// stream carries) and SCTE 104 multiple operation messages (what travels in
// the VANC of an SDI signal). Times in a section are ticks of the 33-bit
// 90 kHz clock; SCTE 104 counts pre-roll in milliseconds, break durations in
// tenths of a second and segmentation durations in seconds and frames, so
// each direction is given the current time on the 90 kHz clock and the video
// frame rate.
#include "mpegcore/scte/scte104.h"
#include "mpegcore/scte/scte35_commands.h"

#include <cstdint>
#include <memory>

namespace mpegcore {

// Milliseconds from now until a splice time, both on the 33-bit clock (now
// is taken modulo 2^33, so an unwrapped running count may be given). A
// splice time less than half the clock's range ahead is ahead; one further
// on is taken as already past and gives 0. The result is cut to 0xFFFF, the
// largest pre-roll a message can carry, never wrapped.
std::uint16_t scte35_pre_roll_ms(std::int64_t pts, std::uint64_t splice_time);

// A program splice insert as a splice request. A cancel gives a cancel
// request whatever else the command holds; a component splice (which SCTE
// 104 cannot express) gives an empty pointer. pts_adjustment is the
// section's, added to the splice time on the 33-bit clock.
std::shared_ptr<scte104_splice_request_data> scte35_si_to_scte104_srd(std::int64_t pts, const splice_insert_t& si,
                                                                      std::uint64_t pts_adjustment = 0);

// A time signal as a time signal request; an unspecified time gives
// pre-roll 0 (at once).
std::shared_ptr<scte104_time_signal_request_data> scte35_time_signal_to_scte104_time_signal(
    std::int64_t pts, const splice_time_t& st, std::uint64_t pts_adjustment = 0);

// SCTE 104 to SCTE 35 ----------------------------------------------------------

// A pre-roll in milliseconds as 90 kHz ticks, brought to whole frames of the
// given rate. A rate that is not a positive number (or so large that a
// frame is shorter than what a millisecond count can align to) gives the
// plain milliseconds in ticks.
std::int64_t pre_roll_time_to_pts(std::uint16_t pre_roll_ms, double fps);

// A splice request as a splice insert; empty for a missing request, a
// reserved or unknown insert type, or a frame rate that is not a positive
// number.
std::unique_ptr<splice_insert_t> scte104_srd_to_scte35_si(std::int64_t pts, double dFps,
                                                          const std::shared_ptr<scte104_splice_request_data>& pSrc);

}  // namespace mpegcore
