// The pieces the node kinds share: formats, output records and the input
// time code.
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {

uint32_t node_kind::sequence_base(const device&) const
{
    return 1;
}

const node_kind& kind_ops(kind k)
{
    switch (k) {
    case kind::sdi_out:
        return sdi_out_ops();
    case kind::sdi_out_vbi:
        return sdi_out_vbi_ops();
    case kind::sdi_out_mplane:
        return sdi_out_mplane_ops();
    case kind::sdi_in:
        return sdi_in_ops();
    case kind::sdi_in_vbi:
        return sdi_in_vbi_ops();
    case kind::sdi_in_mplane:
        return sdi_in_mplane_ops();
    case kind::asi_in:
        return asi_in_ops();
    case kind::asi_out:
        break;
    }
    return asi_out_ops();
}

uint32_t device::device_caps() const
{
    uint32_t c = V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    switch (buf_type()) {
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        c |= V4L2_CAP_VIDEO_OUTPUT;
        break;
    case V4L2_BUF_TYPE_VBI_OUTPUT:
        c |= V4L2_CAP_VBI_OUTPUT;
        break;
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE:
        c |= V4L2_CAP_VIDEO_OUTPUT_MPLANE;
        break;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        c |= V4L2_CAP_VIDEO_CAPTURE;
        break;
    case V4L2_BUF_TYPE_VBI_CAPTURE:
        c |= V4L2_CAP_VBI_CAPTURE;
        break;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
        c |= V4L2_CAP_VIDEO_CAPTURE_MPLANE;
        break;
    }
    return c;
}

uint32_t picture_stride(const device& d, const geometry& g)
{
    return g.width * 2 + (d.cfg.type == kind::sdi_in ? d.cfg.row_padding : 0);
}

void picture_plane_size(emulator& e, const device& d, geometry& g)
{
    g.sizes[0] = (field_alternate(e, d) ? g.picture_rows[1] : g.height) * picture_stride(d, g);
}

void vbi_plane_size(emulator& e, const device& d, geometry& g)
{
    const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(timing_dev(e, d).mode)];
    g.sizes[0] = static_cast<uint32_t>((row.vbi_count[0] + row.vbi_count[1]) * row.vbi_sample_per_line * 2);
}

void fill_picture_format(emulator& e, const device& d, v4l2_format& f)
{
    const geometry g = geometry_of(e, d);
    v4l2_pix_format& p = f.fmt.pix;
    p.width = g.width;
    p.pixelformat = d.pixfmt();
    p.field = !g.interlaced ? V4L2_FIELD_NONE : (field_alternate(e, d) ? V4L2_FIELD_ALTERNATE : V4L2_FIELD_INTERLACED);
    // One field a buffer: the height is a field's, as V4L2 counts it.
    p.height = p.field == V4L2_FIELD_ALTERNATE ? g.picture_rows[1] : g.height;
    p.bytesperline = picture_stride(d, g);
    p.sizeimage = g.sizes[0];
    const int mode = timing_dev(e, d).mode;
    p.colorspace = colorspace_of(mode);
    p.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    p.ycbcr_enc = sd_mode(mode) ? V4L2_YCBCR_ENC_601 : V4L2_YCBCR_ENC_709;
    p.xfer_func = V4L2_XFER_FUNC_709;
    p.quantization = d.quantization;
}

void fill_mplane_format(emulator& e, const device& d, v4l2_format& f)
{
    const geometry g = geometry_of(e, d);
    v4l2_pix_format_mplane& m = f.fmt.pix_mp;
    m.width = g.width;
    m.pixelformat = d.pixfmt();
    m.field = g.interlaced ? V4L2_FIELD_ALTERNATE : V4L2_FIELD_NONE;
    m.height = g.interlaced ? g.picture_rows[1] : g.height;
    const int mode = timing_dev(e, d).mode;
    m.colorspace = colorspace_of(mode);
    m.num_planes = 3;
    m.ycbcr_enc = static_cast<uint8_t>(sd_mode(mode) ? V4L2_YCBCR_ENC_601 : V4L2_YCBCR_ENC_709);
    m.xfer_func = V4L2_XFER_FUNC_709;
    m.quantization = static_cast<uint8_t>(d.quantization);
    for (int p = 0; p < 3; ++p)
        m.plane_fmt[p].sizeimage = g.sizes[p];
    m.plane_fmt[0].bytesperline = g.width * 2;
}

void fill_vbi_format(emulator& e, const device& d, v4l2_format& f)
{
    const int mode = timing_dev(e, d).mode;
    const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
    v4l2_vbi_format& v = f.fmt.vbi;
    v.sampling_rate = static_cast<uint32_t>(timing_dev(e, d).timings.bt.pixelclock * 2);
    v.offset = 0;
    v.samples_per_line = static_cast<uint32_t>(row.vbi_sample_per_line);
    v.sample_format = d.pixfmt();
    v.start[0] = row.vbi_start[0];
    v.start[1] = row.vbi_start[1];
    v.count[0] = static_cast<uint32_t>(row.vbi_count[0]);
    v.count[1] = static_cast<uint32_t>(row.vbi_count[1]);
    v.flags = 0;
}

void start_output_record(emulator& e, device& d, const buffer& b, int index, record_header& h)
{
    (void)e;
    h.buffer = index;
    h.field = b.field;
    h.buf_flags = b.flags;
    h.timecode = b.timecode;
    // The time code travels only when the board's time code insertion is on.
    const device& td = timing_dev(e, d);
    const auto it = td.ctrls.find(V4L2_CID_CORVANE_TIMECODE_TYPE);
    if (it != td.ctrls.end() && it->second == V4L2_CORVANE_TIMECODE_DISABLED && (b.flags & V4L2_BUF_FLAG_TIMECODE)) {
        h.flags |= record_timecode_off;
        h.buf_flags &= ~V4L2_BUF_FLAG_TIMECODE;
        std::memset(&h.timecode, 0, sizeof h.timecode);
    }
    if (field_alternate(e, d)) {
        const uint32_t want = b.field == V4L2_FIELD_TOP ? 0 : b.field == V4L2_FIELD_BOTTOM ? 1 : h.slot_field;
        if (want != h.slot_field)
            h.flags |= record_field_inverted;
    }
}

void finish_output_buffer(emulator& e, device& d, buffer& b, uint64_t k, int64_t t)
{
    b.sequence = tick_sequence(e, d, k);
    // A driver that copies the client's stamp leaves the queued one.
    if (d.cfg.output_timestamp == node_config::out_stamp::slot)
        set_buffer_time(e, b, t);
    else if (d.cfg.output_timestamp == node_config::out_stamp::zero)
        b.timestamp = timeval{0, 0};
    b.flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (field_alternate(e, d))
        b.field = tick_field(e, d, k) == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM;
    else if (!timing_dev(e, d).timings.bt.interlaced || d.is_asi())
        b.field = V4L2_FIELD_NONE;
    else if (d.cfg.type == kind::sdi_out)
        b.field = V4L2_FIELD_INTERLACED;
    else
        b.field = V4L2_FIELD_NONE;
}

void picture_markers(record_header& h, const uint8_t* pic, uint32_t width, uint32_t rows)
{
    uint32_t v = 0;
    if (rows > 0 && read_marker(pic, static_cast<int>(width), v)) {
        h.flags |= record_marker;
        h.marker = v;
    }
    if (rows > 1 && read_marker(pic + width * 2, static_cast<int>(width), v)) {
        h.flags |= record_marker2;
        h.marker2 = v;
    }
}

wire_slot* keep_wire(device& d, uint64_t k)
{
    if (!d.keep_wire)
        return nullptr;
    wire_slot& w = d.wire[k % 8];
    w.slot = k;
    w.picture.clear();
    w.vbi.clear();
    w.audio.clear();
    w.audio_channels = 0;
    w.first_sample = 0;
    w.has_timecode = false;
    std::memset(&w.timecode, 0, sizeof w.timecode);
    return &w;
}

void keep_timecode(wire_slot& w, const record_header& h)
{
    w.has_timecode = (h.buf_flags & V4L2_BUF_FLAG_TIMECODE) != 0;
    if (w.has_timecode)
        w.timecode = h.timecode;
}

device* looped_output(emulator& e, const device& in)
{
    if (in.is_output() || in.is_asi())
        return nullptr;
    if (!in.cfg.loop.empty()) {
        device* out = find_path(e, in.cfg.loop);
        return out && out != &in && out->is_output() && !out->is_asi() ? out : nullptr;
    }
    // A VBI input beside a looped video input shows the VBI node beside the
    // output that video input is looped to.
    if (in.cfg.type != kind::sdi_in_vbi || in.cfg.video.empty())
        return nullptr;
    const device* video = find_path(e, in.cfg.video);
    if (!video || video->cfg.loop.empty())
        return nullptr;
    for (auto& o : e.devices)
        if (o->cfg.type == kind::sdi_out_vbi && o->cfg.video == video->cfg.loop)
            return o.get();
    return nullptr;
}

const wire_slot* looped_slot(emulator& e, device& d, uint64_t k, bool& repeat)
{
    repeat = false;
    device* out = looped_output(e, d);
    if (!out)
        return nullptr;
    out->keep_wire = true;
    advance(e, *out);
    // The same slot of the same clock; an output of another clock shows its
    // slot of the same number.
    const wire_slot& w = out->wire[k % 8];
    if (w.slot == k && k != 0)
        return &w;
    if (!out->streaming)
        return nullptr;
    // No fresh buffer in that slot: the output repeated the last picture of
    // the slot's field (and its VBI rows), without sound or time code.
    const uint64_t step = field_alternate(e, *out) ? 2 : 1;
    for (uint64_t j = k; j > step && k - j < 8 - step;) {
        j -= step;
        const wire_slot& r = out->wire[j % 8];
        if (r.slot == j) {
            repeat = true;
            return &r;
        }
    }
    return nullptr;
}

bool input_timecode(const device& d, uint8_t& dbb1)
{
    dbb1 = d.cfg.timecode_dbb1;
    const auto it = d.ctrls.find(V4L2_CID_CORVANE_TIMECODE_TYPE);
    const int32_t type = it == d.ctrls.end() ? static_cast<int32_t>(V4L2_CORVANE_TIMECODE_ANY) : it->second;
    if (type == V4L2_CORVANE_TIMECODE_DISABLED)
        return false;
    if (type == V4L2_CORVANE_TIMECODE_LTC)
        dbb1 = 0x00;  // ST 12-2: ATC_LTC
    return true;
}

void finish_input_buffer(emulator& e, device& d, buffer& b, uint32_t seq, int64_t t, const wire_slot* loop)
{
    b.sequence = seq;
    set_buffer_time(e, b, t);
    b.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    std::memset(&b.timecode, 0, sizeof b.timecode);
    const bool tc_flag = d.cfg.timecode_set ? d.cfg.timecode_flag : d.cfg.type == kind::sdi_in;
    uint8_t dbb1 = 0;
    if (tc_flag && !d.is_asi() && !d.is_vbi() && input_timecode(d, dbb1)) {
        if (loop) {
            // A looped input reads the time code that aired, if any.
            if (loop->has_timecode) {
                b.flags |= V4L2_BUF_FLAG_TIMECODE;
                b.timecode = loop->timecode;
            }
            return;
        }
        const int mode = timing_dev(e, d).mode;
        const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
        b.flags |= V4L2_BUF_FLAG_TIMECODE;
        b.timecode = frame_timecode(seq, static_cast<uint32_t>(row.fps_r.num), static_cast<uint32_t>(row.fps_r.den));
        if (d.cfg.timecode_v4l2_type >= 0)
            b.timecode.type = static_cast<uint32_t>(d.cfg.timecode_v4l2_type);
    }
}

void record_input(emulator& e, device& d, int index, uint64_t k, int64_t t, const blob_list& blobs)
{
    if (!d.cfg.record_input)
        return;
    const buffer& b = d.bufs[static_cast<size_t>(index)];
    record_header h = new_record(e, d, k, t);
    h.sequence = b.sequence;
    h.buffer = index;
    h.field = b.field;
    h.buf_flags = b.flags;
    h.timecode = b.timecode;
    write_record(d, h, blobs);
}

}  // namespace vtemu
