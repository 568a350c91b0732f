// SDI input, multi-planar "VTC8": packed 10-bit VBI and the test picture,
// ancillary words (embedded audio, time code), the information record. One
// field a buffer for interlaced timings.
#include <algorithm>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_kinds.h"

namespace vtemu {
namespace {

class sdi_in_mplane_kind : public node_kind {
public:
    bool output() const override { return false; }
    uint32_t buf_type(const device&) const override { return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
    uint32_t pixfmt() const override { return V4L2_PIX_FMT_CORVANE_VTC8; }
    const char* format_name() const override { return "VBI + UYVY, audio/ANC, info"; }
    uint32_t planes() const override { return 3; }
    void plane_sizes(emulator&, const device&, geometry& g) const override
    {
        g.sizes[0] = std::max(g.vbi_bytes[0] + g.picture_rows[0] * g.width * 2,
                              g.vbi_bytes[1] + g.picture_rows[1] * g.width * 2);
        // Ancillary words: 16 channels of HD audio packets plus time code, with room.
        g.sizes[1] = 256 * 1024;
        g.sizes[2] = sizeof(corvane_v4l2_complex_info);
    }
    void fill_format(emulator& e, const device& d, v4l2_format& f) const override { fill_mplane_format(e, d, f); }
    void complete(emulator& e, device& d, int index, uint64_t k, int64_t t) const override
    {
        buffer& b = d.bufs[static_cast<size_t>(index)];
        const geometry g = geometry_of(e, d);
        const int mode = timing_dev(e, d).mode;
        const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
        const uint32_t seq = tick_sequence(e, d, k);
        const bool alt = field_alternate(e, d);
        const int field = tick_field(e, d, k);
        const bool sd = sd_mode(mode);
        uint8_t* p0 = plane_mem(d, index, 0);
        const uint32_t spl = g.width * 2;
        bool repeat = false;
        const wire_slot* loop = looped_slot(e, d, k, repeat);
        if (loop && loop->vbi.size() == g.vbi_bytes[field]) {
            // The VBI rows as the looped output aired them.
            std::memcpy(p0, loop->vbi.data(), loop->vbi.size());
        } else {
            d.scratch16.resize(static_cast<size_t>(g.vbi_lines[field]) * spl);
            fill_vbi16(e, d, d.scratch16.data(), g.vbi_lines[field], spl, sd, seq, field);
            pack10(d.scratch16.data(), d.scratch16.size(), p0);
        }
        const size_t pic = static_cast<size_t>(g.picture_rows[field]) * g.width * 2;
        if (loop && !loop->picture.empty()) {
            std::memcpy(p0 + g.vbi_bytes[field], loop->picture.data(), std::min(pic, loop->picture.size()));
            b.stripe = -1;
        } else {
            d.painter.init(static_cast<int>(g.width));
            b.stripe =
                d.painter.paint(p0 + g.vbi_bytes[field], static_cast<int>(g.width * 2),
                                static_cast<int>(g.picture_rows[field]), seq, field, !alt && g.interlaced, b.stripe);
        }
        b.bytesused[0] = static_cast<uint32_t>(g.vbi_bytes[field] + pic);
        // Ancillary plane: embedded audio on stream 0; time code on stream 1
        // (HD, after a line-number reference) or stream 0 (SD).
        d.words.clear();
        const auto gc = d.ctrls.find(V4L2_CID_CORVANE_AUDIO_GROUPS);
        const int groups = std::min(d.cfg.audio_channels / 4, gc == d.ctrls.end() ? 4 : gc->second);
        const uint32_t num = static_cast<uint32_t>(row.fps_r.num), den = static_cast<uint32_t>(row.fps_r.den);
        uint64_t a0 = audio_start(seq, num, den), a1 = audio_start(static_cast<uint64_t>(seq) + 1, num, den);
        if (alt) {
            const uint64_t half = (a1 - a0 + 1) / 2;
            if (field == 0)
                a1 = a0 + half;
            else
                a0 += half;
        }
        const bool sd_audio = audio_format(d, mode) == V4L_CORVANE_COMPLEX_AUDIO_ST272;
        if (groups > 0 && loop) {
            // The sound the looped output aired in the slot; a repeated slot
            // carries none.
            if (!repeat && loop->audio_channels)
                append_audio_packets(d.words, sd_audio, groups, loop->first_sample,
                                     static_cast<uint32_t>(loop->audio.size() / loop->audio_channels),
                                     loop->audio.data(), loop->audio_channels);
        } else if (groups > 0) {
            append_audio_packets(d.words, sd_audio, groups, a0, static_cast<uint32_t>(a1 - a0));
        }
        const size_t audio_words = d.words.size();
        const bool tc_anc = d.cfg.timecode_set ? d.cfg.timecode_anc : true;
        uint8_t dbb1 = 0;
        const bool loop_tc = !loop || (!repeat && loop->has_timecode);
        if (tc_anc && field == 0 && loop_tc && input_timecode(d, dbb1)) {
            const v4l2_timecode tc = loop ? loop->timecode : frame_timecode(seq, num, den);
            uint16_t udw[16];
            timecode_udw(tc, dbb1, udw);
            if (!sd) {
                const uint16_t line = 10;
                d.words.push_back(0x3FF);
                d.words.push_back(0x000);
                d.words.push_back(0x000);
                d.words.push_back(0x274);  // EAV
                d.words.push_back(static_cast<uint16_t>(0x200 | ((line & 0x7F) << 2)));
                d.words.push_back(static_cast<uint16_t>(0x200 | (((line >> 7) & 0xF) << 2)));
            }
            append_anc_packet(d.words, 0x60, 0x60, udw, 16);
        }
        uint16_t* p1 = reinterpret_cast<uint16_t*>(plane_mem(d, index, 1));
        const size_t cap = d.plane_len[1] / 2;
        size_t n = 0;
        for (size_t i = 0; i < d.words.size() && n < cap; ++i, ++n) {
            const uint16_t stream = (i >= audio_words && !sd) ? 1 : 0;
            p1[n] = static_cast<uint16_t>(d.words[i] | stream << 10);
        }
        b.bytesused[1] = static_cast<uint32_t>(n * 2);
        b.field = alt ? (field == 0 ? V4L2_FIELD_TOP : V4L2_FIELD_BOTTOM) : V4L2_FIELD_NONE;
        const wire_slot none;
        finish_input_buffer(e, d, b, seq, t, loop ? (repeat ? &none : loop) : nullptr);
        fill_info(e, d, index, seq, field, k, g, b.bytesused[1]);
        blob_list blobs;
        blobs.add(blob_type::anc, plane_mem(d, index, 1), b.bytesused[1]);
        record_input(e, d, index, k, t, blobs);
    }
};

}  // namespace

const node_kind& sdi_in_mplane_ops()
{
    static const sdi_in_mplane_kind k;
    return k;
}

}  // namespace vtemu
