// ASI input ("MPEG"): every 20 ms the transport stream bytes of the
// configured rate, from a file played in a loop or generated packets, or
// what the ASI output it is looped to put on the wire.
#include <algorithm>

#include "tests/emulator/vtemu_asi_wire.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class asi_in_kind : public node_kind {
public:
    bool output() const override { return false; }
    uint32_t buf_type(const device& d) const override
    {
        return d.cfg.mplane ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_MPEG; }
    const char* format_name() const override { return "MPEG-1/2/4"; }
    // The first three blocks after stream on are warm-up, numbered from 0.
    uint32_t sequence_base(const device&) const override { return 0; }
    void plane_sizes(emulator&, const device& d, geometry& g) const override
    {
        // A looped input takes a whole slot's bytes at the highest ASI rate.
        g.sizes[0] = d.cfg.buffer_size ? d.cfg.buffer_size : d.cfg.loop.empty() ? 262144 : 540000;
    }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_asi_format(e, d, f, *this); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        uint8_t* p0 = plane_mem(d, index, 0);
        if (asi_looped_output(e, d)) {
            b.bytesused[0] = static_cast<uint32_t>(asi_receive(e, d, k, t, p0, d.plane_len[0]));
        } else if (d.cfg.ts_bytes) {
            // Bytes of this block at the exact rate: k x rate / 400 in all.
            const uint64_t r = d.cfg.ts_bitrate;
            size_t bytes = static_cast<size_t>(k * r / 400 - (k - 1) * r / 400);
            bytes = std::min(bytes, d.plane_len[0]);
            d.ts.fill_stream(p0, bytes);
            b.bytesused[0] = static_cast<uint32_t>(bytes);
        } else {
            d.ts_carry += static_cast<double>(d.cfg.ts_bitrate) / 8.0 / 50.0 / 188.0;
            size_t packets = static_cast<size_t>(d.ts_carry);
            d.ts_carry -= static_cast<double>(packets);
            packets = std::min(packets, d.plane_len[0] / 188);
            d.ts.fill(p0, packets);
            b.bytesused[0] = static_cast<uint32_t>(packets * 188);
        }
        b.field = V4L2_FIELD_NONE;
        finish_input_buffer(e, d, b, tick_sequence(e, d, k), t);
        blob_list blobs;
        blobs.add(blob_type::ts, p0, b.bytesused[0]);
        record_input(e, d, index, k, t, blobs);
    }
};

}  // namespace

void fill_asi_format(emulator& e, const device& d, v4l2_format& f, const node_kind& k)
{
    const geometry g = geometry_of(e, d);
    if (d.uses_mplane_type()) {
        v4l2_pix_format_mplane& m = f.fmt.pix_mp;
        m.pixelformat = k.pixfmt();
        m.field = V4L2_FIELD_NONE;
        m.num_planes = 1;
        m.plane_fmt[0].sizeimage = g.sizes[0];
        m.colorspace = V4L2_COLORSPACE_REC709;
        // A byte stream has no picture; one row of packets keeps clients that
        // divide by the size content.
        m.width = 188;
        m.height = g.sizes[0] / 188;
    } else {
        v4l2_pix_format& p = f.fmt.pix;
        p.pixelformat = k.pixfmt();
        p.field = V4L2_FIELD_NONE;
        p.sizeimage = g.sizes[0];
        p.colorspace = V4L2_COLORSPACE_REC709;
        p.width = 188;
        p.height = g.sizes[0] / 188;
        p.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    }
}

const node_kind& asi_in_ops()
{
    static const asi_in_kind k;
    return k;
}

}  // namespace vtemu
