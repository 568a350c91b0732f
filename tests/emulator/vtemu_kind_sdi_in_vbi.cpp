// SDI input VBI node: 16-bit VBI samples of both fields (ancillary packets,
// teletext on SD) beside a single-planar video node.
#include <cstring>

#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_in_vbi_kind : public node_kind {
public:
    bool output() const override { return false; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VBI_CAPTURE; }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_Y10; }
    const char* format_name() const override { return "VBI 16-bit"; }
    void plane_sizes(emulator& e, const device& d, geometry& g) const override { vbi_plane_size(e, d, g); }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_vbi_format(e, d, f); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        const int mode = timing_dev(e, d).mode;
        const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
        const uint32_t seq = tick_sequence(e, d, k);
        const uint32_t spl = static_cast<uint32_t>(row.vbi_sample_per_line);
        const uint32_t c0 = static_cast<uint32_t>(row.vbi_count[0]), c1 = static_cast<uint32_t>(row.vbi_count[1]);
        auto* lines = reinterpret_cast<uint16_t*>(plane_mem(d, index, 0));
        const device& td = timing_dev(e, d);
        const size_t bytes = static_cast<size_t>(c0 + c1) * spl * 2;
        bool repeat = false;
        const wire_slot* loop = looped_slot(e, d, k, repeat);
        if (loop && loop->vbi.size() == bytes) {
            // The lines the looped output's VBI node aired (or repeated).
            std::memcpy(lines, loop->vbi.data(), bytes);
        } else {
            fill_vbi16(e, d, lines, c0, spl, sd_mode(mode), seq, 0);
            fill_vbi16(e, d, lines + static_cast<size_t>(c0) * spl, c1, spl, sd_mode(mode), seq, 1);
        }
        b.bytesused[0] = static_cast<uint32_t>(bytes);
        b.field = td.timings.bt.interlaced ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
        finish_input_buffer(e, d, b, seq, t);
        record_input(e, d, index, k, t, blob_list());
    }
};

}  // namespace

const node_kind& sdi_in_vbi_ops()
{
    static const sdi_in_vbi_kind k;
    return k;
}

}  // namespace vtemu
