#pragma once
// Conversions between SCTE 35 splice information sections (what a transport
// stream carries) and SCTE 104 multiple operation messages (what travels in
// the VANC of an SDI signal). Times in a section are ticks of the 33-bit
// 90 kHz clock; SCTE 104 counts pre-roll in milliseconds, break durations in
// tenths of a second and segmentation durations in seconds and frames, so
// each direction is given the current time on the 90 kHz clock and the video
// frame rate.
#include "mpegcore/scte/scte104.h"
#include "mpegcore/scte/scte35.h"
#include "mpegcore/scte/scte35_commands.h"
#include "mpegcore/scte35_descriptors.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mpegcore {

// SCTE 35 to SCTE 104 ----------------------------------------------------------

// A splice insert or time signal section as one message: the request first,
// then an insert-descriptor operation for the first splice descriptor of
// each kind the section carries (segmentation, avail, DTMF, time for a
// splice insert; segmentation and time for a time signal). Empty for a
// section without a command, with another command, or with a component
// splice insert. pts is the current time in 90 kHz ticks; fps the video
// frame rate, used for the frames part of a segmentation duration.
std::shared_ptr<scte104_multiple_operation_message> to_scte104(std::int64_t pts, double fps,
                                                               const splice_info_section& is);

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
std::shared_ptr<scte104_time_signal_request_data>
scte35_time_signal_to_scte104_time_signal(std::int64_t pts, const splice_time_t& st, std::uint64_t pts_adjustment = 0);

// A segmentation descriptor as an insert operation: the duration in whole
// seconds (at most 0xFFFF) and the rest in whole frames of fps (at most
// 0xFF; 0 when fps is not a positive number); the sub-segment pair when the
// descriptor carries it.
std::shared_ptr<scte104_insert_segmentation_descriptor_request_data>
scte35_seg_desc_to_scte104_seg_desc(double fps, const scte35_segmentation_descriptor& sd);

std::shared_ptr<scte104_insert_avail_descriptor_request_data>
scte35_avail_desc_to_scte104_avail_desc(const avail_descriptor& availDesc);

// The characters held, as many as dtmf_count announces.
std::shared_ptr<scte104_insert_DTMF_descriptor_request_data>
scte35_dtmf_desc_to_scte104_dtmf_desc(const scte35_dtmf_descriptor& dtmfDesc);

// SCTE 104 to SCTE 35 ----------------------------------------------------------

// Sections for the message: each splice request and time signal request
// opens one, and the descriptor operations that follow a request add their
// splice descriptors to that request's section (those before the first
// request have no section to go to). Empty when the message opens no
// section or fps is not a positive number.
std::vector<std::shared_ptr<splice_info_section>> to_scte35(std::int64_t pts, double fps,
                                                            const scte104_multiple_operation_message& mom);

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
