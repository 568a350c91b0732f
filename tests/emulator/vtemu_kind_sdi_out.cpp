// SDI output, single-planar: 8-bit UYVY pictures, one frame a buffer, or one
// field a buffer when the client asks for V4L2_FIELD_ALTERNATE.
#include <algorithm>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_device.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_out_kind : public node_kind {
public:
    bool output() const override { return true; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VIDEO_OUTPUT; }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_UYVY; }
    const char* format_name() const override { return "UYVY 4:2:2"; }
    bool wants_alternate(const device&) const override { return true; }
    void plane_sizes(emulator& e, const device& d, geometry& g) const override { picture_plane_size(e, d, g); }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_picture_format(e, d, f); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        const geometry g = geometry_of(e, d);
        const bool alt = field_alternate(e, d);
        const int field = tick_field(e, d, k);
        record_header h = new_record(e, d, k, t);
        start_output_record(e, d, b, index, h);
        uint8_t* p0 = plane_mem(d, index, 0);
        const uint32_t rows = alt ? g.picture_rows[field] : g.height;
        const size_t n = std::min<size_t>(std::min<size_t>(b.bytesused[0], d.plane_len[0]), rows * g.width * 2);
        h.width = g.width;
        h.height = rows;
        picture_markers(h, p0, g.width, rows);
        h.picture_hash = picture_hash(p0, n);
        blob_list blobs;
        if (d.cfg.record_picture)
            blobs.add(blob_type::picture, p0, n);
        write_record(d, h, blobs);
        if (wire_slot* w = keep_wire(d, k)) {
            w->picture.assign(p0, p0 + n);
            keep_timecode(*w, h);
        }
        finish_output_buffer(e, d, b, k, t);
    }
};

}  // namespace

const node_kind& sdi_out_ops()
{
    static const sdi_out_kind k;
    return k;
}

}  // namespace vtemu
