// SDI output VBI node: 16-bit VBI samples of both fields beside a
// single-planar video node, whose timing and clock it follows.
#include <algorithm>

#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_out_vbi_kind : public node_kind {
public:
    bool output() const override { return true; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VBI_OUTPUT; }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_Y10; }
    const char* format_name() const override { return "VBI 16-bit"; }
    void plane_sizes(emulator& e, const device& d, geometry& g) const override { vbi_plane_size(e, d, g); }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_vbi_format(e, d, f); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        record_header h = new_record(e, d, k, t);
        start_output_record(e, d, b, index, h);
        const size_t used = std::min<size_t>(b.bytesused[0] ? b.bytesused[0] : d.plane_len[0], d.plane_len[0]);
        blob_list blobs;
        const uint8_t* aired = plane_mem(d, index, 0);
        size_t aired_bytes = used;
        if (vanc_enabled(timing_dev(e, d))) {
            blobs.add(blob_type::vbi16, plane_mem(d, index, 0), used);
        } else {
            // The board inserts nothing: the lines air blank.
            h.flags |= record_vanc_off;
            d.packet_words.resize(used / 2);
            black_line(d.packet_words.data(), static_cast<int>(used / 2));
            blobs.add(blob_type::vbi16, reinterpret_cast<const uint8_t*>(d.packet_words.data()), used / 2 * 2);
            aired = reinterpret_cast<const uint8_t*>(d.packet_words.data());
            aired_bytes = used / 2 * 2;
        }
        write_record(d, h, blobs);
        if (wire_slot* w = keep_wire(d, k))
            w->vbi.assign(aired, aired + aired_bytes);
        finish_output_buffer(e, d, b, k, t);
    }
};

}  // namespace

const node_kind& sdi_out_vbi_ops()
{
    static const sdi_out_vbi_kind k;
    return k;
}

}  // namespace vtemu
