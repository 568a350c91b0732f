// SDI output, multi-planar "VTC8": packed 10-bit VBI and the UYVY picture,
// 32-bit audio words, the information record. One field a buffer for
// interlaced timings.
#include <algorithm>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_out_mplane_kind : public node_kind {
public:
    bool output() const override { return true; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE; }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_CORVANE_VTC8; }
    const char* format_name() const override { return "VBI + UYVY, audio/ANC, info"; }
    uint32_t planes() const override { return 3; }
    // Progressive playout counts its frames from 0, interlaced from 1.
    uint32_t sequence_base(const device& d) const override { return mode_timings(d.mode).bt.interlaced ? 1 : 0; }
    void plane_sizes(emulator&, const device&, geometry& g) const override
    {
        g.sizes[0] = std::max(g.vbi_bytes[0] + g.picture_rows[0] * g.width * 2,
                              g.vbi_bytes[1] + g.picture_rows[1] * g.width * 2);
        // Audio: 16 channels of 32-bit words for the longest frame.
        g.sizes[1] = 16 * 4 * 2048;
        g.sizes[2] = sizeof(corvane_v4l2_complex_info);
    }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_mplane_format(e, d, f); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        const geometry g = geometry_of(e, d);
        const int field = tick_field(e, d, k);
        record_header h = new_record(e, d, k, t);
        start_output_record(e, d, b, index, h);
        // The slot's field decides which VBI size leads the plane.
        const size_t vbi = g.vbi_bytes[field];
        const size_t pic = static_cast<size_t>(g.picture_rows[field]) * g.width * 2;
        uint8_t* p0 = plane_mem(d, index, 0);
        h.width = g.width;
        h.height = g.picture_rows[field];
        const auto groups = d.ctrls.find(V4L2_CID_CORVANE_AUDIO_GROUPS);
        h.audio_channels = static_cast<uint32_t>(groups == d.ctrls.end() ? 4 : 4 * groups->second);
        blob_list blobs;
        const uint8_t* aired_vbi = p0;
        if (vanc_enabled(d)) {
            blobs.add(blob_type::vbi10, p0, vbi);
        } else {
            h.flags |= record_vanc_off;
            d.scratch8.resize(vbi);
            d.packet_words.resize(vbi / 5 * 4);
            black_line(d.packet_words.data(), static_cast<int>(d.packet_words.size()));
            pack10(d.packet_words.data(), d.packet_words.size(), d.scratch8.data());
            blobs.add(blob_type::vbi10, d.scratch8.data(), vbi);
            aired_vbi = d.scratch8.data();
        }
        picture_markers(h, p0 + vbi, g.width, g.picture_rows[field]);
        h.picture_hash = picture_hash(p0 + vbi, pic);
        if (d.cfg.record_picture)
            blobs.add(blob_type::picture, p0 + vbi, pic);
        const uint32_t audio_bytes = std::min<uint32_t>(b.bytesused[1], static_cast<uint32_t>(d.plane_len[1]));
        blobs.add(blob_type::audio, plane_mem(d, index, 1), audio_bytes);
        write_record(d, h, blobs);
        const uint32_t periods = h.audio_channels ? audio_bytes / (4 * h.audio_channels) : 0;
        if (wire_slot* w = keep_wire(d, k)) {
            w->picture.assign(p0 + vbi, p0 + vbi + pic);
            w->vbi.assign(aired_vbi, aired_vbi + vbi);
            const auto* words = reinterpret_cast<const uint32_t*>(plane_mem(d, index, 1));
            w->audio.assign(words, words + static_cast<size_t>(periods) * h.audio_channels);
            w->audio_channels = h.audio_channels;
            w->first_sample = d.audio_aired;
            keep_timecode(*w, h);
        }
        d.audio_aired += periods;
        finish_output_buffer(e, d, b, k, t);
        fill_info(e, d, index, b.sequence, field, k, g, b.bytesused[1]);
    }
};

}  // namespace

const node_kind& sdi_out_mplane_ops()
{
    static const sdi_out_mplane_kind k;
    return k;
}

}  // namespace vtemu
