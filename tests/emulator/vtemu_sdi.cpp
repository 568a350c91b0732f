// What the SDI node kinds share: plane geometry of a timing, the
// information record, VBI lines with ancillary packets and teletext.
#include <libzvbi.h>

#include <algorithm>
#include <cstring>

#include "platform/corvane_v4l2_ioctl.h"
#include "platform/vt_board_formats.h"
#include "tests/emulator/vtemu_device.h"

namespace vtemu {

bool sd_mode(int mode)
{
    return mode == 0 || mode == 1;
}

uint32_t colorspace_of(int mode)
{
    return sd_mode(mode) ? V4L2_COLORSPACE_SMPTE170M : V4L2_COLORSPACE_REC709;
}

int32_t audio_format(const device& d, int mode)
{
    if (d.cfg.audio_format >= 0)
        return d.cfg.audio_format;
    return sd_mode(mode) ? V4L_CORVANE_COMPLEX_AUDIO_ST272 : V4L_CORVANE_COMPLEX_AUDIO_ST299;
}

geometry geometry_of(emulator& e, const device& d)
{
    geometry g;
    const v4l2_bt_timings& bt = timing_dev(e, d).timings.bt;
    g.width = bt.width;
    g.height = bt.height;
    g.interlaced = bt.interlaced != 0;
    for (int f = 0; f < 2; ++f) {
        g.vbi_lines[f] = vbi_lines(bt, f);
        g.vbi_bytes[f] = g.width * 20 * g.vbi_lines[f] / 8;
        g.picture_rows[f] = g.interlaced ? (f == 0 ? g.height / 2 : (g.height + 1) / 2) : g.height;
    }
    if (!g.interlaced) {
        g.vbi_lines[1] = 0;
        g.vbi_bytes[1] = 0;
    }
    d.ops->plane_sizes(e, d, g);
    return g;
}

uint8_t* plane_mem(device& d, int index, int p)
{
    return d.mem + d.bufs[static_cast<size_t>(index)].off[p];
}

void set_buffer_time(emulator& e, buffer& b, int64_t board_t)
{
    const int64_t t = mono_of_board(e, board_t);
    b.timestamp.tv_sec = t / 1000000000;
    b.timestamp.tv_usec = (t % 1000000000) / 1000;
}

// The information record of a multi-planar buffer. On both directions `seq`
// is the buffer's frame sequence (both fields of a frame share it),
// `timestamp` the CLOCK_MONOTONIC time and `hw_timestamp` the board counter
// at the end of the buffer's slot on the wire: a field played in slot k and
// the same field captured by an input of the same clock in slot k carry the
// same hardware time.
void fill_info(emulator& e, device& d, int index, uint32_t seq, int field, uint64_t k, const geometry& g,
               uint32_t anc_size)
{
    const int64_t t = tick_time(e, d, k);
    corvane_v4l2_complex_info info;
    std::memset(&info, 0, sizeof info);
    info.magic = CORVANE_COMPLEX_INFO_MAGIC;
    info.seq = static_cast<int32_t>(seq);
    info.field = field;
    info.timestamp = static_cast<uint64_t>(mono_of_board(e, t));
    info.hw_timestamp = hw_clock(d, t);
    info.video_size = g.picture_rows[field] * g.width * 2;
    info.vbi_size = g.vbi_bytes[field];
    info.anc_size = anc_size;
    info.video_stride = g.width * 2;
    // Samples per unpacked VBI line: the unit the capture side divides by.
    info.vbi_stride = g.width * 2;
    std::memcpy(plane_mem(d, index, 2), &info, sizeof info);
    d.bufs[static_cast<size_t>(index)].bytesused[2] = sizeof info;
}

bool vanc_enabled(const device& d)
{
    const auto it = d.ctrls.find(V4L2_CID_CORVANE_ENABLE_VANC);
    return it == d.ctrls.end() || it->second != 0;
}

namespace {

// First wire line of each field's VBI rows on the SD modes.
uint32_t first_line(int mode, int field)
{
    const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
    return static_cast<uint32_t>(row.vbi_start[field]);
}

// Teletext waveforms of the configured packets, drawn once by libzvbi's raw
// VBI encoder as 8-bit luma at 13.5 MHz and kept as 10-bit UYVY lines.
void draw_teletext(device& d, int mode, uint32_t spl)
{
    const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
    const uint32_t lines = static_cast<uint32_t>(row.vbi_count[0] + row.vbi_count[1]);
    d.teletext16.assign(static_cast<size_t>(lines) * spl, 0);
    vbi_sampling_par sp;
    std::memset(&sp, 0, sizeof sp);
    sp.scanning = mode == 0 ? 625 : 525;
    sp.sampling_format = VBI_PIXFMT_YUV420;
    sp.sampling_rate = 13500000;
    sp.bytes_per_line = static_cast<int>(spl / 2);
    sp.offset = 128;
    sp.start[0] = static_cast<int>(first_line(mode, 0));
    sp.count[0] = row.vbi_count[0];
    sp.start[1] = static_cast<int>(first_line(mode, 1));
    sp.count[1] = row.vbi_count[1];
    sp.interlaced = FALSE;
    sp.synchronous = TRUE;
    std::vector<vbi_sliced> sliced;
    for (const auto& t : d.cfg.teletext) {
        vbi_sliced s;
        std::memset(&s, 0, sizeof s);
        s.id = VBI_SLICED_TELETEXT_B;
        s.line = t.line;
        std::memcpy(s.data, t.data, 42);
        sliced.push_back(s);
    }
    std::sort(sliced.begin(), sliced.end(), [](const vbi_sliced& a, const vbi_sliced& b) { return a.line < b.line; });
    std::vector<uint8_t> raw(static_cast<size_t>(lines) * spl / 2, 0);
    if (!vbi_raw_vbi_image(raw.data(), raw.size(), &sp, 16, 235, FALSE, sliced.data(),
                           static_cast<unsigned>(sliced.size())))
        logf(*emu(), &d, "teletext lines could not be drawn");
    for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t s = 0; s < spl / 2; ++s) {
            d.teletext16[static_cast<size_t>(l) * spl + 2 * s] = 512;
            d.teletext16[static_cast<size_t>(l) * spl + 2 * s + 1] =
                static_cast<uint16_t>(raw[static_cast<size_t>(l) * spl / 2 + s] << 2);
        }
}

}  // namespace

void fill_vbi16(emulator& e, device& d, uint16_t* lines, uint32_t count, uint32_t spl, bool sd, uint32_t seq, int field)
{
    // The video node's controls rule a VBI node.
    const bool vanc = vanc_enabled(timing_dev(e, d));
    for (uint32_t l = 0; l < count; ++l) {
        uint16_t* line = lines + static_cast<size_t>(l) * spl;
        if (vanc && field == 0 && l == static_cast<uint32_t>(test_packet_row))
            vanc_test_line(line, static_cast<int>(spl), sd, seq);
        else
            black_line(line, static_cast<int>(spl));
    }
    const int mode = timing_dev(e, d).mode;
    if (sd && !d.cfg.teletext.empty()) {
        const vt_board_format_full& row = vt_board_formats_full[static_cast<size_t>(mode)];
        if (d.teletext16.size() != static_cast<size_t>(row.vbi_count[0] + row.vbi_count[1]) * spl)
            draw_teletext(d, mode, spl);
        const uint32_t start = first_line(mode, field);
        const uint32_t skip = field == 0 ? 0 : static_cast<uint32_t>(row.vbi_count[0]);
        for (const auto& t : d.cfg.teletext) {
            if (t.line < start || t.line - start >= count)
                continue;
            const uint32_t r = t.line - start;
            if (skip + r < static_cast<uint32_t>(row.vbi_count[0] + row.vbi_count[1]))
                std::memcpy(lines + static_cast<size_t>(r) * spl,
                            d.teletext16.data() + static_cast<size_t>(skip + r) * spl, spl * 2);
        }
    }
    if (!vanc)
        return;
    for (const auto& p : d.cfg.vanc)
        if (p.field == field && p.row < count && !(field == 0 && p.row == static_cast<uint32_t>(test_packet_row)))
            put_packet(lines + static_cast<size_t>(p.row) * spl, static_cast<int>(spl), sd, p.did, p.sdid,
                       p.data.data(), p.data.size(), d.packet_words);
}

}  // namespace vtemu
