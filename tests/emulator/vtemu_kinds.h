// The node kinds, one file each, and the pieces they share.
#pragma once

#include "tests/emulator/vtemu_device.h"

namespace vtemu {

const node_kind& sdi_out_ops();
const node_kind& sdi_out_vbi_ops();
const node_kind& sdi_out_mplane_ops();
const node_kind& sdi_in_ops();
const node_kind& sdi_in_vbi_ops();
const node_kind& sdi_in_mplane_ops();
const node_kind& asi_in_ops();
const node_kind& asi_out_ops();

// Bytes from one picture row to the next on a single-planar picture node:
// two a pixel, and on an input the configured padding after each row.
uint32_t picture_stride(const device& d, const geometry& g);
// Plane of a single-planar picture node: a frame, or a field with
// V4L2_FIELD_ALTERNATE on an interlaced timing.
void picture_plane_size(emulator& e, const device& d, geometry& g);
// Plane of a VBI node: both fields' lines of 16-bit samples (board table).
void vbi_plane_size(emulator& e, const device& d, geometry& g);

// Single-planar picture format (UYVY) of a video node.
void fill_picture_format(emulator& e, const device& d, v4l2_format& f);
// Multi-planar "VTC8" format of an SDI node.
void fill_mplane_format(emulator& e, const device& d, v4l2_format& f);
// VBI format of a VBI node (16-bit samples, board table geometry).
void fill_vbi_format(emulator& e, const device& d, v4l2_format& f);

// Format of an ASI node (single- or multi-planar, one plane).
void fill_asi_format(emulator& e, const device& d, v4l2_format& f, const node_kind& k);

// Output records: the buffer as queued, the time code as it aired.
void start_output_record(emulator& e, device& d, const buffer& b, int index, record_header& h);
// After a slot played: sequence, time and field as the driver returns them.
void finish_output_buffer(emulator& e, device& d, buffer& b, uint64_t k, int64_t t);
void picture_markers(record_header& h, const uint8_t* pic, uint32_t width, uint32_t rows);
// The slot an output plays in tick k, to fill for an input looped to it
// (null when none is).
wire_slot* keep_wire(device& d, uint64_t k);
void keep_timecode(wire_slot& w, const record_header& h);
// What the output an input is looped to aired in slot k, or null; `repeat`
// when that output had no fresh buffer and repeated an earlier slot.
const wire_slot* looped_slot(emulator& e, device& d, uint64_t k, bool& repeat);
// Time code an input delivers: none when the board's time code type is off.
bool input_timecode(const device& d, uint8_t& dbb1);
// Input buffer flags and time code common to the SDI inputs.
// `loop`: the looped slot, whose time code replaces the generated one.
void finish_input_buffer(emulator& e, device& d, buffer& b, uint32_t seq, int64_t t, const wire_slot* loop = nullptr);
void record_input(emulator& e, device& d, int index, uint64_t k, int64_t t, const blob_list& blobs);

}  // namespace vtemu
