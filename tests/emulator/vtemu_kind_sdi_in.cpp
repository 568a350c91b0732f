// SDI input, single-planar: the numbered test picture in 8-bit UYVY (or
// the picture of a looped output), one frame a buffer or one field a buffer
// with V4L2_FIELD_ALTERNATE; time code on the buffer.
#include <algorithm>
#include <cstring>

#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_in_kind : public node_kind {
public:
    bool output() const override { return false; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VIDEO_CAPTURE; }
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
        const uint32_t seq = tick_sequence(e, d, k);
        // Rows may be padded; a padding changed while buffers exist must
        // still stay inside the buffer.
        const size_t stride = picture_stride(d, g), line = static_cast<size_t>(g.width) * 2;
        const uint32_t rows = static_cast<uint32_t>(
            std::min<size_t>(alt ? g.picture_rows[field] : g.height, stride ? b.len[0] / stride : 0));
        uint8_t* p0 = plane_mem(d, index, 0);
        const size_t bytes = static_cast<size_t>(rows) * stride;
        bool repeat = false;
        const wire_slot* loop = looped_slot(e, d, k, repeat);
        if (loop && !loop->picture.empty()) {
            if (stride == line)
                std::memcpy(p0, loop->picture.data(), std::min(bytes, loop->picture.size()));
            else
                for (size_t r = 0; r < rows && (r + 1) * line <= loop->picture.size(); ++r)
                    std::memcpy(p0 + r * stride, loop->picture.data() + r * line, line);
            b.stripe = -1;
        } else {
            d.painter.init(static_cast<int>(g.width));
            b.stripe = d.painter.paint(p0, static_cast<int>(stride), static_cast<int>(rows), seq, field,
                                       !alt && g.interlaced, b.stripe);
        }
        b.bytesused[0] = static_cast<uint32_t>(bytes);
        b.field = alt ? (field ? V4L2_FIELD_BOTTOM : V4L2_FIELD_TOP)
                      : (g.interlaced ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE);
        // A repeated slot carries no time code.
        const wire_slot none;
        finish_input_buffer(e, d, b, seq, t, loop ? (repeat ? &none : loop) : nullptr);
        record_input(e, d, index, k, t, blob_list());
    }
};

}  // namespace

const node_kind& sdi_in_ops()
{
    static const sdi_in_kind k;
    return k;
}

}  // namespace vtemu
