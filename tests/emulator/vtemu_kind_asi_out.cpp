// ASI output ("VTRA"): 540000 10-bit symbols a 20 ms buffer, recorded as
// they reached the wire and received by the ASI inputs looped to it.
#include <algorithm>

#include "platform/corvane_v4l2_ioctl.h"
#include "tests/emulator/vtemu_asi_wire.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class asi_out_kind : public node_kind {
public:
    bool output() const override { return true; }
    uint32_t buf_type(const device& d) const override
    {
        return d.cfg.mplane ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE : V4L2_BUF_TYPE_VIDEO_OUTPUT;
    }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_CORVANE_VTRA; }
    const char* format_name() const override { return "ASI 10-bit symbols"; }
    void plane_sizes(emulator&, const device& d, geometry& g) const override
    {
        g.sizes[0] = d.cfg.buffer_size ? d.cfg.buffer_size : 675000;
    }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_asi_format(e, d, f, *this); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        record_header h = new_record(e, d, k, t);
        start_output_record(e, d, b, index, h);
        const size_t used = std::min<size_t>(b.bytesused[0] ? b.bytesused[0] : d.plane_len[0], d.plane_len[0]);
        blob_list blobs;
        blobs.add(blob_type::asi_symbols, plane_mem(d, index, 0), used);
        write_record(d, h, blobs);
        asi_air(e, d, k, plane_mem(d, index, 0), used);
        finish_output_buffer(e, d, b, k, t);
    }
};

}  // namespace

const node_kind& asi_out_ops()
{
    static const asi_out_kind k;
    return k;
}

}  // namespace vtemu
